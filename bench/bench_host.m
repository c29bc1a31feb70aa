function bench_host (data_dir)
  % Per-call time of each MEX file through the host, in one session: the
  % fixed cost of a call (argument checks, result creation, the host's own
  % call overhead), a one-day call and a whole-series call of a 30-year
  % basin. Medians over many calls.
  %   bench_host ()          basin 231 from <repo>/data/mopex
  %   bench_host (data_dir)  basin 231 from data_dir
  if (nargin < 1 || isempty (data_dir))
    here = fileparts (mfilename ("fullpath"));
    data_dir = fullfile (here, "..", "data", "mopex");
  end
  file = fullfile (data_dir, "231.csv");
  if (exist (file, "file"))
    d = dlmread (file, ",", 1, 0);
    P = d(:, 4); Ep = d(:, 5);
    printf ("Octave %s, basin 231 from %s: %d days\n", version (), data_dir, numel (P));
  else
    [~, P, Ep] = synthetic_series (10958);
    printf ("Octave %s, SYNTHETIC series of %d days (no file %s)\n", version (), numel (P), file);
  end

  params = [50 40 0.3 0.05 0.1 40 2 120 30 100 0.1 0.01 0.2];
  contents = [10 10 60 10 50 10];
  model = struct ("P", P', "Ep", Ep', "Imax", 2, "Sumax", 250, "Qsmax", 2.5, ...
                  "aE", 2.5, "aF", -1.5, "aS", 3, "Kf", 3, "Ks", 60);
  opts = struct ("InitialStep", 0.1, "MaxStep", 1, "MinStep", 1e-6, "RelTol", 1e-4, ...
                 "AbsTol", 1e-6 * ones (5, 1), "Order", 2);
  s0 = [0; 100; 1; 40; 0];

  % An empty call (no day, or one output time) is the fixed cost alone; a
  % one-day call adds one day's work, which for varnhal is some hundred
  % trial steps.
  lengths = [0 1 numel(P)];
  for j = 1:3
    days = lengths(j);
    forcing = [Ep(1:days), repmat(P(1:days) / 4, 1, 4)];
    m = model; m.P = P(1:days)'; m.Ep = Ep(1:days)';
    [quick, ~, ~] = kelvora (1:days, contents, params, forcing);
    t.kelvora(j) = median_call_time (@() kelvora (1:days, contents, params, forcing), days > 1);
    t.ombrith(j) = median_call_time (@() ombrith (1:days, quick, [0 0 0], [0.55 0.55 0.55]), days > 1);
    t.varnhal(j) = median_call_time (@() varnhal (0:days, s0, m, opts), days > 1);
  end
  % What calling through a function handle adds, taken off every figure.
  handle = median_call_time (@() [], false);
  for k = {"kelvora", "ombrith", "varnhal"}
    t.(k{1}) -= handle;
  end
  units = 4 * numel (P);
  printf ("\n%-8s %12s %12s %14s %20s\n", "kernel", "empty call", "1-day call", "30-year call", "30-year, per unit");
  printf ("%-8s %9.2f us %9.2f us %11.3f ms %11.2f ns/sub-step\n", "kelvora", 1e6 * t.kelvora(1:2), ...
          1e3 * t.kelvora(3), 1e9 * t.kelvora(3) / units);
  printf ("%-8s %9.2f us %9.2f us %11.3f ms %11.2f ns/sub-step\n", "ombrith", 1e6 * t.ombrith(1:2), ...
          1e3 * t.ombrith(3), 1e9 * t.ombrith(3) / units);
  printf ("%-8s %9.2f us %9.2f us %11.3f ms %11.2f us/day\n", "varnhal", 1e6 * t.varnhal(1:2), ...
          1e3 * t.varnhal(3), 1e6 * t.varnhal(3) / numel (P));
  printf ("\nMedians: short calls over 200 batches of 50 calls; 30-year calls over %s.\n", ...
          "as many calls as fit in about 3 s (at least 11)");
  printf ("Less %.2f us per call, the cost of calling an empty function handle.\n", 1e6 * handle);
end

function t = median_call_time (f, long)
  % Median time of one call of f.
  f ();                                   % warm-up: loads the MEX file
  if (! long)
    batches = 200; per = 50; times = zeros (batches, 1);
    for b = 1:batches
      t0 = tic ();
      for k = 1:per
        f ();
      end
      times(b) = toc (t0) / per;
    end
  else
    t0 = tic (); f (); once = toc (t0);
    n = max (11, min (500, ceil (3 / max (once, 1e-6))));
    times = zeros (n, 1);
    for k = 1:n
      t0 = tic (); f (); times(k) = toc (t0);
    end
  end
  t = median (times);
end

function [forcing, P, Ep] = synthetic_series (n)
  % A seasonal demand and storms in wet spells, as the demo draws them.
  here = fileparts (mfilename ("fullpath"));
  addpath (fullfile (here, "..", "demo"));
  [forcing, P, Ep] = synthetic_catchment (ceil (n / 365), 20261218);
  P = P(1:n); Ep = Ep(1:n); forcing = forcing(1:n, :);
end
