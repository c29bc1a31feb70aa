function r = single_calls (model, x, P, Ep, spinup, opts)
  % One member of MODEL with parameter set x, composed from single kernel
  % calls as a script would write it: the spin-up's first days, then the
  % record from the stores they left. r.Q (1 x N, NaN if refused), and what
  % the calls raised, warned and printed.
  n = numel (P);
  s = min (spinup, n);
  r = struct ("Q", NaN (1, n), "identifier", "", "message", "", "warning", "", "console", "");
  if (strcmp (model, "kelvora"))
    forcing = [Ep(:), repmat(P(:) / 4, 1, 4)];
    params = x(1:13);
    k = x(14) * [1 1 1];
    contents = 0.5 * [x(1) x(2) x(8) x(9) x(10) (x(1) + x(8))];
    reservoirs = [0 0 0];
    if (s > 0)
      [out, r] = call (r, "kelvora", 1:s, contents, params, forcing(1:s, :));
      if (isempty (out)), return; end
      [quick, daily] = out{1:2};
      contents = daily(s:s:6*s)';
      [~, reservoirs] = ombrith (1:s, quick, [0 0 0], k);
    end
    [out, r] = call (r, "kelvora", 1:n, contents, params, forcing);
    if (isempty (out)), return; end
    [quick, ~, base] = out{:};
    t = reshape (ombrith (1:n, quick, reservoirs, k) + base, 4, n);
    r.Q = ((t(1, :) + t(2, :)) + t(3, :)) + t(4, :);
  else
    m = cell2struct (num2cell (x(:)), {"Imax", "Sumax", "Qsmax", "aE", "aF", "aS", "Kf", "Ks"}, 1);
    state = [0; 0.5 * x(2); 0; 0; 0];
    if (s > 0)
      m.P = P(1:s)'; m.Ep = Ep(1:s)';
      [out, r] = call (r, "varnhal", 0:s, state, m, opts);
      if (isempty (out)), return; end
      state = out{1}(:, end);
      state(5) = 0;
    end
    m.P = P(:)'; m.Ep = Ep(:)';
    [out, r] = call (r, "varnhal", 0:n, state, m, opts);
    if (isempty (out)), return; end
    r.Q = diff (out{1}(5, :));
  end
end

function [out, r] = call (r, kernel, varargin)
  % One kernel call: its results, or {} with the error kept; its console
  % and its warning added to r's (Octave shows the kernel's name before its
  % messages: taken off).
  out = cell (1, 3 - 2 * strcmp (kernel, "varnhal"));
  lastwarn ("");
  caught = [];
  text = evalc ("try, [out{:}] = feval (kernel, varargin{:}); catch caught, end");
  lines = strsplit (text, "\n");
  r.console = [r.console strjoin(lines(! strncmp (lines, "warning: ", 9)), "\n")];
  prefix = [kernel ": "];
  warned = lastwarn ();
  if (! isempty (warned))
    r.warning = [r.warning ifelse_newline(r.warning) strip_prefix(warned, prefix)];
  end
  if (! isempty (caught))
    r.identifier = caught.identifier;
    r.message = strip_prefix (caught.message, prefix);
    out = {};
  end
end

function s = strip_prefix (s, prefix)
  if (strncmp (s, prefix, numel (prefix)))
    s = s(numel (prefix)+1:end);
  end
end

function s = ifelse_newline (text)
  s = "";
  if (! isempty (text))
    s = "\n";
  end
end
