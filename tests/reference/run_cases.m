function run_cases (infile, outfile)
  % Calls the kernels on every case of infile, exactly as a user's script
  % would (the MEX files must be on the path), and writes what each call
  % gave to outfile: the error identifier or the results as IEEE bit
  % patterns, the console text and the warnings.
  warning ("off", "backtrace");
  lines = read_lines (infile);
  out = fopen (outfile, "w");
  i = 1;
  while (i <= numel (lines))
    head = strsplit (lines{i});
    i = i + 1;
    if (! strcmp (head{1}, "case"))
      continue;
    end
    kernel = head{2};
    name = head{3};
    nargs = str2double (head{4});
    args = {};
    while (! strcmp (lines{i}, "end"))
      [args{end+1}, i] = parse_value (lines, i);
    end
    i = i + 1;
    run_one (out, kernel, name, nargs, args);
  end
  fclose (out);
end

function run_one (out, kernel, name, k, args)
  a = args;
  before = cellfun (@fingerprint, args, "UniformOutput", false);
  r = cell (1, max (k, 1));
  caught = [];
  lastwarn ("", "");
  if (k == 0)
    call = sprintf ("%s (a{:}); r{1} = ans;", kernel);
  else
    call = sprintf ("[r{1:%d}] = %s (a{:});", k, kernel);
  end
  text = evalc (["try, " call " catch caught, end"]);
  [~, warn_id] = lastwarn ();
  % Warnings reach the console as "warning: ..." lines: count them apart.
  console_lines = strsplit (text, "\n");
  is_warn = strncmp (console_lines, "warning: ", 9);
  nwarn = sum (is_warn);
  console = strjoin (console_lines(! is_warn), "\n");

  fprintf (out, "case %s\n", name);
  if (isempty (caught))
    fprintf (out, "error -\n");
  elseif (isempty (caught.identifier))
    fprintf (out, "error (none:%s)\n", strrep (caught.message, " ", "_"));
  else
    fprintf (out, "error %s\n", caught.identifier);
  end
  if (nwarn == 0)
    fprintf (out, "warn 0 -\n");
  else
    fprintf (out, "warn %d %s\n", nwarn, warn_id);
  end
  if (isempty (console))
    fprintf (out, "console -\n");
  else
    fprintf (out, "console %s\n", sprintf ("%02x", double (console)));
  end
  intact = isequal (before, cellfun (@fingerprint, a, "UniformOutput", false));
  fprintf (out, "inputs %s\n", ifelse_str (intact, "intact", "modified"));
  if (isempty (caught))
    for j = 1:numel (r)
      x = r{j};
      if (isnumeric (x) || islogical (x))
        fprintf (out, "R %d %s %d %d%s\n", j, result_kind (x), rows (x), columns (x), hex_line (x));
      else
        fprintf (out, "R %d %s %d %d\n", j, class (x), rows (x), columns (x));
      end
    end
  end
  fprintf (out, "end\n");
end

function kind = result_kind (x)
  kind = class (x);
  if (issparse (x))
    kind = "sparse";
  elseif (iscomplex (x))
    kind = "complex";
  end
end

function s = hex_line (x)
  if (isempty (x))
    s = "";
    return;
  end
  h = num2hex (double (real (full (x(:)))));
  h = [repmat(" ", rows (h), 1), h]';
  s = h(:)';
end

function s = ifelse_str (c, a, b)
  if (c)
    s = a;
  else
    s = b;
  end
end

function s = fingerprint (x)
  % The class, size and bit patterns of a value, fields included.
  s = [class(x) sprintf(" %d", size (x))];
  if (isstruct (x))
    f = fieldnames (x);
    s = [s sprintf(" %s", f{:})];
    for e = 1:numel (x)
      for j = 1:numel (f)
        s = [s ";" fingerprint(x(e).(f{j}))];
      end
    end
  elseif (isnumeric (x) || islogical (x) || ischar (x))
    v = full (x(:));
    if (numel (v) > 100000)
      % A large array: a digest of its bits is enough.
      b = double (typecast (double (real (v)), "uint32"));
      s = [s sprintf(" %d %.17g %.17g", iscomplex (x), sum (b), sum (b .* (1:numel (b))'))];
      return;
    end
    s = [s sprintf(" %d%d ", issparse (x), iscomplex (x)) ...
         reshape(num2hex (double (real (v))), 1, []) reshape(num2hex (double (imag (v))), 1, [])];
  end
end

function lines = read_lines (file)
  text = fileread (file);
  lines = strsplit (text, "\n");
end

function [v, i] = parse_value (lines, i)
  line = lines{i};
  i = i + 1;
  tag = line(1);
  if (tag == "T")
    tok = strsplit (line);
    nelem = str2double (tok{2});
    nfields = str2double (tok{3});
    names = tok(4:3+nfields);
    empty = [names; repmat({{}}, 1, nfields)];
    v = struct (empty{:});
    for e = 1:nelem
      for j = 1:nfields
        [val, i] = parse_value (lines, i);
        v(1, e).(names{j}) = val;
      end
    end
    return;
  end
  sp = find (line == " ", 3);
  r = str2double (line(sp(1)+1:sp(2)-1));
  if (numel (sp) >= 3)
    c = str2double (line(sp(2)+1:sp(3)-1));
    hex = line(sp(3)+1:end);
    vals = hex2num (reshape ([hex " "], 17, [])(1:16, :)');
  else
    c = str2double (line(sp(2)+1:end));
    vals = zeros (0, 1);
  end
  switch (tag)
    case "Z"
      v = zeros (r, c);
    case "E"
      v = cell (r, c);
    case "D"
      v = reshape (vals, r, c);
    case "S"
      v = single (reshape (vals, r, c));
    case "I"
      v = int32 (reshape (vals, r, c));
    case "L"
      v = logical (reshape (vals, r, c));
    case "P"
      v = sparse (reshape (vals, r, c));
    case "X"
      v = complex (reshape (vals, r, c), ones (r, c));
    case "C"
      v = char (reshape (vals, r, c));
    otherwise
      error ("run_cases:format", "unknown value tag '%s'", tag);
  end
end
