% Every basin of the mopex data, 30 years a day at a time, through each
% kernel with a few plausible parameter sets: every call returns, every
% result is finite, and the same call again gives the same bits. Runs of
% consecutive dates are run separately (one basin skips a year).
basins = mopex_basins ();
if (isempty (basins))
  printf ("SKIPPED: no mopex basin files (set KERNELS_MOPEX_DIR or put them in <repo>/data/mopex)\n");
  return;
end

% kelvora: uztwm uzfwm uzk pctim adimp zperc rexp lztwm lzfsm lzfpm lzsk lzpk pfree
soil = [ 50 40 0.30 0.05 0.10 40 2.0 120 30 100 0.10 0.010 0.2
         25 20 0.50 0.01 0.05 80 3.0  80 15  40 0.20 0.020 0.1
        120 60 0.20 0.02 0.15 20 1.5 250 60 200 0.05 0.005 0.3];
% ombrith: release coefficients of the three reservoirs
routing = [0.5 0.3 0.1
           0.8 0.6 0.4];
% varnhal: Imax Sumax Qsmax aE aF aS Kf Ks
stores = [2 200 3 2.5 -1.5 3 3  60
          1 100 1 1.5 -2.0 2 1.5 30
          4 400 6 3.0 -1.0 4 6 120];
opts = struct ("InitialStep", 0.1, "MaxStep", 1, "MinStep", 1e-4, "RelTol", 1e-4, ...
               "AbsTol", 1e-6 * ones (5, 1), "Order", 2);

function twice (what, results, f, varargin)
  % Calls f twice for its first `results` results; both calls must return
  % finite results with the same bits.
  out1 = cell (1, results); out2 = out1;
  try
    [out1{:}] = f (varargin{:});
    [out2{:}] = f (varargin{:});
  catch err
    error ("test:failed", "%s raised %s: %s", what, err.identifier, err.message);
  end
  for k = 1:numel (out1)
    check (all (isfinite (out1{k}(:))), "%s: result %d is not finite", what, k);
    check (isequal (bits (out1{k}), bits (out2{k})), "%s: a repeated call gave other bits in result %d", what, k);
  end
end

calls = struct ("kelvora", 0, "ombrith", 0, "varnhal", 0);
substeps = 0; intervals = 0; runs = 0; forced = 0;
tic;
for b = basins
  for r = 1:rows (b.runs)
    span = b.runs(r, 1):b.runs(r, 2);
    n = numel (span);
    P = b.P(span); Ep = b.Ep(span);
    runs += 1;
    forcing = [Ep, repmat(P / 4, 1, 4)];      % the day's rain evenly over the four sub-steps
    for s = 1:rows (soil)
      p = soil(s, :);
      c0 = [p(1)/2, p(2)/4, p(8)/2, p(9)/4, p(10)/2, (p(1) + p(8))/4];
      what = sprintf ("kelvora, basin %d, run %d, soil %d", b.id, r, s);
      twice (what, 3, @kelvora, 1:n, c0, p, forcing);
      [quick, daily, base] = kelvora (1:n, c0, p, forcing);
      calls.kelvora += 2; substeps += 2 * 4 * n;
      for k = 1:rows (routing)
        twice (sprintf ("ombrith, basin %d, run %d, soil %d, routing %d", b.id, r, s, k), ...
               2, @ombrith, 1:n, quick, [0 0 0], routing(k, :));
        calls.ombrith += 2; substeps += 2 * 4 * n;
      end
    end
    for s = 1:rows (stores)
      v = stores(s, :);
      model = struct ("P", P', "Ep", Ep', "Imax", v(1), "Sumax", v(2), "Qsmax", v(3), ...
                      "aE", v(4), "aF", v(5), "aS", v(6), "Kf", v(7), "Ks", v(8));
      what = sprintf ("varnhal, basin %d, run %d, stores %d", b.id, r, s);
      s0 = [0.5; v(2)/2; 3; 40; 0];
      lastwarn ("");
      evalc ("twice (what, 1, @varnhal, 0:n, s0, model, opts);");   % the warning, if any, counted not shown
      [~, id] = lastwarn ();
      forced += strcmp (id, "varnhal:minstep");   % both calls or neither
      calls.varnhal += 2; intervals += 2 * n;
    end
  end
end
printf ("soak: %d basins, %d runs of consecutive days, %d calls (kelvora %d, ombrith %d, varnhal %d)\n", ...
        numel (basins), runs, calls.kelvora + calls.ombrith + calls.varnhal, calls.kelvora, calls.ombrith, ...
        calls.varnhal);
printf ("soak: %d sub-steps (kelvora and ombrith) and %d daily intervals (varnhal) in %.0f s; ", ...
        substeps, intervals, toc);
printf ("varnhal warned of steps accepted at MinStep in %d of its %d runs\n", forced, calls.varnhal / 2);
