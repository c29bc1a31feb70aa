% Runs every case of a case file through the Octave build of a kernel, as a
% user's script calls it, and writes what each call gave in the results
% format of standin/cases.h, so that the .mexa64 file's results can be
% compared with it:
%   octave-cli --norc --quiet octave_cases.m <mex folder> <kernel> <cases> <results>
% Octave puts "<kernel>: " before a MEX file's error text and shows
% warnings on the console; both are taken back off, so that the texts are
% the kernel's own. Octave keeps no count of leaked arrays: the field is 0.
1;

function [v, i] = parse_array (tok, i)
  kind = tok{i};
  i = i + 1;
  switch (kind)
    case "none"
      v = [];
    case "double"
      dims = str2double (tok(i:i+3));
      i = i + 4;
      n = dims(1) * dims(2);
      v = zeros (dims(1), dims(2));
      if (n > 0)
        v(:) = hex2num (char (tok(i:i+n-1)));
      end
      i = i + n;
      if (dims(3))
        v = complex (v, zeros (size (v)));
      end
      if (dims(4))
        v = sparse (v);
      end
    case "struct"
      n = str2double (tok{i});
      i = i + 1;
      v = struct ();
      for k = 1:n
        name = tok{i};
        [v.(name), i] = parse_array (tok, i + 1);
      end
    case "char"
      % <rows> <cols> <length>:<text>; the inputs' texts hold no white space.
      text = tok{i+2};
      v = text(find (text == ":", 1) + 1:end);
      if (isempty (v)), v = ""; end
      i = i + 3;
    case "other"
      cls = tok{i};
      dims = str2double (tok(i+1:i+2));
      i = i + 3;
      switch (cls)
        case "char"
          v = repmat ("a", dims);
        case "cell"
          v = cell (dims);
        case "logical"
          v = false (dims);
        otherwise
          v = zeros (dims, cls);
      end
    otherwise
      error ("octave_cases: unknown array kind '%s'", kind);
  end
end

function write_text (f, s)
  fprintf (f, "%d:%s\n", numel (s), s);
end

function write_array (f, v)
  % A result in the format of standin/cases.h: doubles, characters, and
  % cells and structures of them.
  if (ischar (v))
    fprintf (f, "char %d %d ", rows (v), columns (v));
    write_text (f, v);
  elseif (iscell (v))
    fprintf (f, "cell %d %d\n", rows (v), columns (v));
    for k = 1:numel (v)
      write_array (f, v{k});
    end
    fprintf (f, "\n");
  elseif (isstruct (v))
    names = fieldnames (v);
    fprintf (f, "struct %d ", numel (names));
    for k = 1:numel (names)
      fprintf (f, "%s ", names{k});
      write_array (f, v.(names{k}));
    end
    fprintf (f, "\n");
  else
    fprintf (f, "double %d %d 0 0 %s\n", rows (v), columns (v), strjoin (cellstr (num2hex (v(:)))', " "));
  end
end

function write_result (f, kernel, name, nlhs, args)
  r = cell (1, max (nlhs, 1));
  set = false (1, numel (r));
  caught = [];
  lastwarn ("", "");
  if (nlhs == 0)
    call = sprintf ("%s (args{:}); if (exist ('ans', 'var')), r{1} = ans; set(1) = true; end", kernel);
  else
    call = sprintf ("[r{1:%d}] = %s (args{:}); set(:) = true;", nlhs, kernel);
  end
  text = evalc (["try, " call " catch caught, end"]);
  lines = strsplit (text, "\n");
  is_warning = strncmp (lines, "warning: ", 9);
  console = strjoin (lines(! is_warning), "\n");
  [warn_message, warn_id] = lastwarn ();
  prefix = [kernel ": "];

  fprintf (f, "result %s %d 0\n", name, ! isempty (caught));
  if (isempty (caught))
    write_text (f, "");
    write_text (f, "");
  else
    message = caught.message;
    if (strncmp (message, prefix, numel (prefix)))
      message = message(numel (prefix)+1:end);
    end
    write_text (f, caught.identifier);
    write_text (f, message);
  end
  write_text (f, console);
  % Octave keeps only the last warning: each one shown is taken to be it.
  if (strncmp (warn_message, prefix, numel (prefix)))
    warn_message = warn_message(numel (prefix)+1:end);
  end
  fprintf (f, "%d ", sum (is_warning));
  for k = 1:sum (is_warning)
    write_text (f, warn_id);
    write_text (f, warn_message);
  end
  fprintf (f, "%d\n", numel (r));
  for k = 1:numel (r)
    if (! isempty (caught) || ! set(k))
      fprintf (f, "none\n");
    else
      write_array (f, r{k});
    end
  end
end

args = argv ();
[mex_dir, kernel, cases_file, results_file] = deal (args{end-3:end});
addpath (mex_dir);
warning ("off", "backtrace");
tok = regexp (fileread (cases_file), '\S+', "match");
assert (strcmp (tok{1}, "cases"));
count = str2double (tok{2});
f = fopen (results_file, "w");
fprintf (f, "results %d\n", count);
i = 3;
for c = 1:count
  assert (strcmp (tok{i}, "case"));
  name = tok{i+1};
  nlhs = str2double (tok{i+2});
  nargs = str2double (tok{i+3});
  i = i + 4;
  inputs = cell (1, nargs);
  for k = 1:nargs
    [inputs{k}, i] = parse_array (tok, i);
  end
  write_result (f, kernel, name, nlhs, inputs);
end
if (fclose (f) != 0)
  error ("octave_cases: cannot write %s", results_file);
end
