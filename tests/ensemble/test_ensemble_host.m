% ensemble called from Octave as a user's script calls it: every member's
% flow is, bit for bit (a NaN's sign aside), the same model composed from
% single kernel calls, on real basins and on hard members; refused and
% stopped members are reported, never raised; the layout, the thread count
% and the lanes change no bit. Run once for each lane path the processor
% has (KERNELS_LANES): forced to AVX2 where it has none, the test exits
% with status 77, a skip.
1;

function check_members (model, X, P, Ep, opts, why)
  % The ensemble of the sets X (a set a column) against each member's
  % single calls: flows, status, messages, warnings, console.
  spin = 365;
  if (isfield (opts, "Spinup")), spin = opts.Spinup; end
  steps = struct ("InitialStep", 0.1, "MaxStep", 1, "MinStep", 1e-6, "RelTol", 1e-4, ...
                  "AbsTol", 1e-6 * ones (5, 1), "Order", 2);
  for f = fieldnames (steps)'
    if (isfield (opts, f{1})), steps.(f{1}) = opts.(f{1}); end
  end
  [Q, status, message, info] = ensemble (model, X, P, Ep, opts);
  check (isequal (size (Q), [numel(P) columns(X)]) && isequal (size (status), [1 columns(X)]), ...
         "%s: shapes %s, %s", why, mat2str (size (Q)), mat2str (size (status)));
  for m = 1:columns (X)
    r = single_calls (model, X(:, m)', P, Ep, spin, steps);
    where = sprintf ("%s, member %d", why, m);
    if (strcmp (info.identifier{m}, "varnhal:budget"))
      % A stop that single calls, which have no budget, cannot make.
      check (status(m) == 2 && all (isnan (Q(:, m))), "%s: a stopped member's outcome", where);
      continue;
    end
    check (isequal (bits_nan_alike (Q(:, m)), bits_nan_alike (r.Q')), "%s: flows differ", where);
    check (status(m) == ! isempty (r.identifier), "%s: status %d for '%s'", where, status(m), r.identifier);
    check (strcmp (info.identifier{m}, r.identifier) && strcmp (message{m}, r.message), ...
           "%s: '%s: %s' against '%s: %s'", where, info.identifier{m}, message{m}, r.identifier, r.message);
    check (strcmp (info.warning{m}, r.warning), "%s: warning '%s' against '%s'", where, info.warning{m}, r.warning);
    check (strcmp (info.console{m}, r.console), "%s: console '%s' against '%s'", where, info.console{m}, r.console);
  end
end

warning ("off", "backtrace");

% The lanes this run is meant to take.
lanes = getenv ("KERNELS_LANES");
try
  [~, ~, ~, info] = ensemble ("kelvora", zeros (14, 0), 1, 1);
catch err
  if (strcmp (lanes, "avx2") && strcmp (err.identifier, "ensemble:lanes"))
    printf ("SKIPPED: %s\n", err.message);
    exit (77);
  end
  rethrow (err);
end
check (isempty (lanes) || strcmp (info.lanes, lanes), "KERNELS_LANES=%s, but the members took %s", lanes, info.lanes);

% Real basins: a wet, a semi-arid and a continental one, their whole record.
basins = mopex_basins ([231 192 120]);
check (numel (basins) == 3, "the mopex basins are missing");
lo = [10 5 0.1 0 0 1 1 10 5 10 0.01 0.001 0 0.05];
hi = [150 100 0.75 0.1 0.4 250 5 500 400 1000 0.35 0.05 0.8 0.99];
rand ("state", 20261218);
draws = lo' + (hi - lo)' .* rand (14, 7);
% Hard members: rates above 1 (a line every sub-step, NaN flows), a
% negative depletion rate (refused late in the record), a negative
% capacity (refused on the first day of the spin-up), routing shares at
% their ends, a NaN parameter.
x = [50 40 0.3 0.05 0.1 40 2 120 30 100 0.1 0.01 0.2 0.55]';
hard = repmat (x, 1, 7);
hard(3, 1) = 1.25;
hard(12, 2) = -0.02;
hard(8, 3) = -60;
hard(14, 4) = 1;
hard(14, 5) = 0;
hard(6, 6) = NaN;
hard([3 11], 7) = [0.75; 0.35];
for b = basins
  check_members ("kelvora", [draws hard], b.P, b.Ep, struct (), sprintf ("kelvora, basin %d", b.id));
end
[~, status, message, info] = ensemble ("kelvora", hard, basins(1).P, basins(1).Ep);
check (isequal (status, [0 1 1 0 0 0 0]), "the hard members are not hard: %s", mat2str (status));
check (strncmp (info.console{1}, "uzk = 1.250000\n", 15), "rates above 1 print: '%s'", info.console{1});

% varnhal on three years of two basins, the stiff corners included; a
% budget that stops the stiffest; forced steps (a step floor above what
% the tolerance needs), with NaN and infinite forcing; stalls (no step
% advances time).
vx = [2 250 2.5 2.5 -1.5 3 3 60]';
v = repmat (vx, 1, 6);
v(1, 2) = 0;          % interception off
v(1, 3) = 0.05;       % a stiff threshold
v(4:6, 4) = [5; -5; 5];
v(7:8, 5) = [0.5; 300];
v(2, 6) = 20;
for b = basins(1:2)
  days = 1:1095;
  check_members ("varnhal", v, b.P(days), b.Ep(days), struct ("Budget", 0, "Spinup", 200), ...
                 sprintf ("varnhal, basin %d", b.id));
end
P = basins(1).P(1:200); Ep = basins(1).Ep(1:200);
v(1, 3) = 0.004;      % stiffer: stopped at the budget
[Q, status, message, info] = ensemble ("varnhal", v, P, Ep, struct ("Budget", 400, "Spinup", 60));
check (isequal (status, [0 0 2 0 0 0]) && all (isnan (Q(:, 3))), "the budget: %s", mat2str (status));
check (strcmp (message{3}, sprintf (["the member was stopped in its spin-up of 60 days after 24000 trial steps, " ...
                                     "its budget of 400 a day (a budget of 0 runs every member to its end)."])), ...
       "budget message: %s", message{3});
check (info.cost(3) == 24000 && all (info.cost([1 2 4 5 6]) >= 260), "costs %s", mat2str (info.cost));
P(40) = NaN; Ep(55) = Inf; P(62) = -Inf;
check_members ("varnhal", v, P, Ep, struct ("MinStep", 0.5, "MaxStep", 0.5, "RelTol", 1e-12, "Spinup", 30), ...
               "varnhal, forced steps");
[~, ~, ~, info] = ensemble ("varnhal", v, P, Ep, struct ("MinStep", 0.5, "MaxStep", 0.5, "RelTol", 1e-12));
check (any (! cellfun (@isempty, info.warning)), "no member took a forced step");
check_members ("varnhal", v(:, 1:2), P(1:20), Ep(1:20), struct ("MaxStep", 0, "MinStep", 0, "Spinup", 5, "Budget", 0), ...
               "varnhal, stalls");
[~, status, ~, info] = ensemble ("varnhal", v(:, 1:2), P(1:20), Ep(1:20), struct ("MaxStep", 0, "MinStep", 0, "Budget", 0));
check (isequal (status, [1 1]) && all (strcmp (info.identifier, "varnhal:stalled")), "no stall: %s", mat2str (status));

% The layout, the thread count and the spin-up's length as options: the
% same members give the same bits.
b = basins(2);
X = [draws hard x];
[Qc, sc, mc, ic] = ensemble ("kelvora", X, b.P, b.Ep);
for t = [1 3 16]
  [Qr, sr, mr, ir] = ensemble ("kelvora", X', b.P', b.Ep, struct ("Threads", t));
  check (isequal (size (Qr), [columns(X) numel(b.P)]) && isequal (size (sr), [columns(X) 1]), "rows: shapes");
  check (isequal (bits (Qr'), bits (Qc)) && isequal (sr', sc) && isequal (mr', mc) && isequal (ir.console', ic.console), ...
         "%d threads, sets as rows: results differ", t);
end
square = X(:, 1:14);
Q1 = ensemble ("kelvora", square, b.P, b.Ep);
Q2 = ensemble ("kelvora", square', b.P, b.Ep, struct ("Sets", "rows"));
check (isequal (bits (Q1), bits (Q2')) && isequal (bits (Q1), bits (Qc(:, 1:14))), "a square matrix of sets");
check_members ("kelvora", X(:, [1 9]), b.P(1:400), b.Ep(1:400), struct ("Spinup", 0), "no spin-up");
check_members ("kelvora", X(:, [1 9]), b.P(1:100), b.Ep(1:100), struct ("Spinup", 5000), "a spin-up past the record");
check (isequal (size (ensemble ("varnhal", zeros (8, 0), b.P, b.Ep)), [numel(b.P) 0]), "no members");
check (isequal (size (ensemble ("kelvora", x, [], [])), [0 1]), "no days");

% Inputs are left as they were.
before = {bits(X), bits(b.P), bits(b.Ep)};
ensemble ("kelvora", X, b.P, b.Ep);
check (isequal ({bits(X), bits(b.P), bits(b.Ep)}, before), "an input was changed");

% Wrong inputs raise an identified error before any work.
expect_error (@() ensemble ("kelvora", x, b.P), "ensemble:nargin", "expected 4 inputs");
expect_error (@() ensemble ("kelvin", x, b.P, b.Ep), "ensemble:model", "found 'kelvin'");
expect_error (@() ensemble (1, x, b.P, b.Ep), "ensemble:model", "class double");
expect_error (@() ensemble ("varnhal", x, b.P, b.Ep), "ensemble:size", "8 rows");
expect_error (@() ensemble ("kelvora", x, b.P, b.Ep(2:end)), "ensemble:size", "as many of each");
expect_error (@() ensemble ("kelvora", single (x), b.P, b.Ep), "ensemble:class", "input 2");
expect_error (@() ensemble ("kelvora", x, b.P, b.Ep, struct ("Thread", 2)), "ensemble:options", "\"Thread\" is not");
expect_error (@() ensemble ("kelvora", x, b.P, b.Ep, struct ("Threads", 0)), "ensemble:options", "Threads");
expect_error (@() ensemble ("kelvora", x, b.P, b.Ep, struct ("Sets", "rows")), "ensemble:size", "14 columns");
expect_error (@() ensemble ("kelvora", x, b.P, b.Ep, {}), "ensemble:class", "structure");
