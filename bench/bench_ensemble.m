function bench_ensemble (data_dir, members, years)
  % A whole-model ensemble through the host: MEMBERS kelvora members
  % (default 1000, drawn within the calibration bounds) over the last YEARS
  % years (default 30) of basin 231, in one ensemble call with 1, 2, 4, ...
  % threads up to every core this process may use, against the same members
  % as a loop of single kernel calls (kelvora and ombrith, spin-up and
  % record, the daily sums), the model a script would write without it.
  % Every member of every run is checked against its single calls, bit for
  % bit. Prints the machine's load with the figures, and the processor time
  % each run took and the cores it got (processor time over wall time): on
  % a shared machine the speed-ups beyond its idle cores are not the
  % code's, but a work that stays the same on more threads is.
  %   bench_ensemble ()                      basin 231 from <repo>/data/mopex
  %   bench_ensemble (data_dir, members, years)
  if (nargin < 1 || isempty (data_dir))
    data_dir = fullfile (fileparts (mfilename ("fullpath")), "..", "data", "mopex");
  end
  if (nargin < 2), members = 1000; end
  if (nargin < 3), years = 30; end
  file = fullfile (data_dir, "231.csv");
  if (! exist (file, "file"))
    printf ("bench_ensemble: no basin file %s; skipped\n", file);
    return;
  end
  d = dlmread (file, ",", 1, 0);
  days = min (rows (d), round (365.25 * years));
  P = d(end-days+1:end, 4); Ep = d(end-days+1:end, 5);
  lo = [10 5 0.1 0 0 1 1 10 5 10 0.01 0.001 0 0.05];
  hi = [150 100 0.75 0.1 0.4 250 5 500 400 1000 0.35 0.05 0.8 0.99];
  rand ("state", 20261218);
  X = lo' + (hi - lo)' .* rand (14, members);   % a set a column
  cores = nproc ();
  load_text = strtrim (fileread ("/proc/loadavg"));
  printf ("\nensemble: %d kelvora members over %d days (%.0f years) of basin 231, %d cores here, load %s\n", ...
          members, days, days / 365.25, cores, load_text);

  % The loop of single calls, as a script without ensemble runs the model.
  t0 = tic ();
  Qloop = single_member_loop (X, P, Ep);
  loop = toc (t0);
  printf ("  loop of single calls: %8.3f s, %8.1f members/s\n", loop, members / loop);

  threads = unique ([2 .^ (0:floor (log2 (cores))) cores]);
  base = NaN;
  printf ("  %7s %10s %12s %18s %18s %14s\n", "threads", "time", "members/s", "speed-up (goal)", ...
          "against the loop", "CPU, cores got");
  for t = threads
    best = Inf;
    for k = 1:(1 + (members >= 100))          % the better of two runs, for a busy machine
      c0 = cputime ();
      t0 = tic ();
      Q = ensemble ("kelvora", X, P, Ep, struct ("Threads", t));
      wall = toc (t0);
      if (wall < best)
        best = wall;
        cpu = cputime () - c0;
      end
      if (! isequal (typecast (Q(:), "uint64"), typecast (Qloop(:), "uint64")))
        error ("bench_ensemble: %d threads: the members differ from their single calls", t);
      end
    end
    if (isnan (base)), base = best; end
    printf ("  %7d %8.3f s %12.1f %11.2f (%5.2f) %11.2f x%-6s %7.2f s, %5.2f\n", t, best, members / best, ...
            base / best, 0.67 * t, loop / best, ifelse (t == 8, " (10)", ""), cpu, cpu / best);
  end
  printf ("  Every member equal to its single calls, bit for bit. Load after: %s\n", strtrim (fileread ("/proc/loadavg")));
end

function Q = single_member_loop (X, P, Ep)
  % kelvora on the spin-up year and then the record, its quick flow routed
  % through ombrith's cascade (the spin-up's reservoirs carried over), the
  % routed flow plus the baseflow summed a day: ensemble's model, one
  % member at a time.
  n = numel (P);
  s = min (365, n);
  forcing = [Ep, repmat(P / 4, 1, 4)];
  spin_forcing = forcing(1:s, :);
  Q = zeros (n, columns (X));
  for m = 1:columns (X)
    x = X(:, m)';
    k = x(14) * [1 1 1];
    c = 0.5 * [x(1) x(2) x(8) x(9) x(10) (x(1) + x(8))];
    [quick, daily] = kelvora (1:s, c, x(1:13), spin_forcing);
    [~, reservoirs] = ombrith (1:s, quick, [0 0 0], k);
    [quick, ~, base] = kelvora (1:n, daily(s:s:6*s)', x(1:13), forcing);
    t = reshape (ombrith (1:n, quick, reservoirs, k) + base, 4, n);
    Q(:, m) = ((t(1, :) + t(2, :)) + t(3, :)) + t(4, :);
  end
end

function s = ifelse (c, a, b)
  if (c), s = a; else, s = b; end
end
