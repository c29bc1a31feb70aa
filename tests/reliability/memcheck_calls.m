% A few small calls of each MEX file, ordinary and failing, for the memcheck
% test (memcheck.py runs this under valgrind). Failing calls cover a
% rejection before any work and errors raised after the results exist.
function memcheck_calls ()
  calls = 0;
  if (exist ("kelvora") == 3)
    calls += kelvora_calls ();
  end
  if (exist ("ombrith") == 3)
    calls += ombrith_calls ();
  end
  if (exist ("varnhal") == 3)
    calls += varnhal_calls ();
  end
  if (exist ("ensemble") == 3)
    calls += ensemble_calls ();
  end
  printf ("memcheck calls done: %d\n", calls);
end

function n = kelvora_calls ()
  params = [50 40 0.3 0.05 0.1 40 2 120 30 100 0.1 0.01 0.2];
  c0 = [10 30 60 10 50 30];
  f = [3 * ones(4, 1), repmat([12 0 0.5 1], 4, 1)];
  [q, d, b] = kelvora (1:4, c0, params, f);
  q = kelvora (1:4, [c0 0 0], params, f);
  q = kelvora (1:4, 10:10:60, params, f);                               % contents held as a range
  kelvora (1:4, c0', params, f);
  p = params; p(3) = 2;
  evalc ("kelvora (1:2, c0, p, f(1:2, :));");                           % console lines
  expect_error (@() kelvora (1:4, c0, params), "kelvora:nargin");
  expect_error (@() kelvora (1:4, single (c0), params, f), "kelvora:class");
  expect_error (@() kelvora (1:5, c0, params, f), "kelvora:size");
  expect_error (@() kelvora (zeros (0, 2^29), c0, params, f), "kelvora:toolarge");
  full = [50 0 120 30 110 50];
  evalc ("expect_error (@() kelvora (1:4, full, params, f), 'kelvora:deficiency');");  % after the results exist
  n = 11;
end

function n = ombrith_calls ()
  [r, s] = ombrith (1:3, (1:12)', [1 2 3], [0.5 0.3 0.1]);
  r = ombrith (1:3, 1:12, [1 2 3], [1 0.3 0.1]);
  ombrith (zeros (1, 0), [], [1 2 3], [0.5 0.3 0.1]);
  expect_error (@() ombrith (1:3, 1:12, [1 2 3]), "ombrith:nargin");
  expect_error (@() ombrith (1:3, 1:11, [1 2 3], [0.5 0.3 0.1]), "ombrith:size");
  expect_error (@() ombrith (1:3, 1:12, {1}, [0.5 0.3 0.1]), "ombrith:class");
  expect_error (@() ombrith (zeros (0, 2^30), [], [1 2 3], [0.5 0.3 0.1]), "ombrith:toolarge");
  n = 7;
end

function n = varnhal_calls ()
  t = 0:4;
  model = struct ("P", [15 0 0 3], "Ep", 2 * ones (1, 4), "Imax", 2, "Sumax", 200, "Qsmax", 3, ...
                  "aE", 2.5, "aF", -1.5, "aS", 3, "Kf", 3, "Ks", 60);
  opts = struct ("InitialStep", 0.1, "MaxStep", 1, "MinStep", 1e-4, "RelTol", 1e-4, ...
                 "AbsTol", 1e-6 * ones (5, 1), "Order", 2);
  s0 = [0.5; 120; 3; 40; 0];
  S = varnhal (t, s0, model, opts);                                     % times held as a range
  S = varnhal ([0 1 2 3 4], s0, model, opts);
  varnhal (t', s0, model, opts);
  S = varnhal ([0 1 1 0.5 2], s0, model, opts);
  expect_error (@() varnhal (t, s0, model), "varnhal:nargin");
  expect_error (@() varnhal (t, s0', model, opts), "varnhal:state");
  expect_error (@() varnhal (t, s0, rmfield (model, "Kf"), opts), "varnhal:model");
  expect_error (@() varnhal (t, s0, model, setfield (opts, "AbsTol", [1 1])), "varnhal:options");
  stalled = setfield (setfield (opts, "InitialStep", 0), "MinStep", 0);
  expect_error (@() varnhal (t, s0, model, stalled), "varnhal:stalled");   % mid-integration
  % Forced acceptances warn after the result is handed over; as an error,
  % the warning leaves the call there.
  tight = setfield (setfield (opts, "RelTol", 1e-14), "AbsTol", 1e-14 * ones (5, 1));
  tight.MinStep = 0.25;
  warning ("off", "varnhal:minstep");
  S = varnhal (0:2, s0, model, tight);
  warning ("error", "varnhal:minstep");
  expect_error (@() varnhal (0:2, s0, model, tight), "varnhal:minstep");
  warning ("on", "varnhal:minstep");
  n = 12;
end

function n = ensemble_calls ()
  x = [50 40 0.3 0.05 0.1 40 2 120 30 100 0.1 0.01 0.2 0.55]';
  k = [x, x .* [1; 1; 1; 1; 1; 1; 1; -1; 1; 1; 1; 1; 1; 1], x * 1.1];   % the second refused
  P = [12 0 0 3 0 8 0 0 1 0]'; Ep = 2 * ones (10, 1);
  [Q, status, message, info] = ensemble ("kelvora", k, P, Ep, struct ("Spinup", 3, "Threads", 3));
  Q = ensemble ("kelvora", k', P', Ep, struct ("Sets", "rows"));
  v = [2 250 2.5 2.5 -1.5 3 3 60]';
  [Q, status] = ensemble ("varnhal", [v, v * 0.5], P, Ep, struct ("Budget", 5, "Spinup", 2));
  expect_error (@() ensemble ("kelvora", x, P), "ensemble:nargin");
  expect_error (@() ensemble ("kelvin", x, P, Ep), "ensemble:model");
  expect_error (@() ensemble ("kelvora", x, P, Ep, struct ("Thread", 2)), "ensemble:options");
  n = 6;
end
