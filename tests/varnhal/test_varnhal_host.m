% varnhal called from Octave as a user's script calls it.
n = 31; t = 0:n-1;
P = mod (1:n-1, 4) == 1; P = 15 * P;
model = struct ("P", P, "Ep", 2 * ones (1, n-1), "Imax", 2, "Sumax", 200, "Qsmax", 3, ...
                "aE", 2.5, "aF", -1.5, "aS", 3, "Kf", 3, "Ks", 60);
opts = struct ("InitialStep", 0.1, "MaxStep", 1, "MinStep", 1e-4, "RelTol", 1e-4, ...
               "AbsTol", 1e-6 * ones (5, 1), "Order", 2);
s0 = [0.5; 120; 3; 40; 0];

% Shapes, the initial column, water in = water out + storage change.
S = varnhal (t, s0, model, opts);
check (isequal (size (S), [5 n]) && isequal (bits (S(:, 1)), bits (s0)), "shape or first column");
check (all (isfinite (S(:))), "non-finite states");
check (all (diff (S(5, :)) >= 0), "Qcum decreases");
check (isequal (size (varnhal (zeros (1, 0), s0, model, opts)), [5 0]), "no output times");
check (isequal (varnhal (t', s0, model, opts), s0), "a column of times is one output time");

% Continuation: the last column carries a run bit for bit.
S1 = varnhal (t(1:11), s0, model, opts);
m2 = model; m2.P = P(11:end); m2.Ep = model.Ep(11:end);
S2 = varnhal (t(11:end), S1(:, end), m2, opts);
check (isequal (bits ([S1, S2(:, 2:end)]), bits (S)), "continuation differs");

% Equal and decreasing times copy the column.
S = varnhal ([0 1 1 0.5 2], s0, setfield (model, "P", [3 NaN NaN 2]), opts);
check (isequal (bits (S(:, 3)), bits (S(:, 2))) && isequal (bits (S(:, 4)), bits (S(:, 2))), "copied columns");
check (all (isfinite (S(:, 5))), "interval after copies");

% Inputs unchanged (copy-on-write would hide a write into the caller's data).
st = s0; before = bits (st); tt = t; tb = bits (tt);
varnhal (tt, st, model, opts);
check (isequal (bits (st), before) && isequal (bits (tt), tb), "an input was changed");

% Forced acceptances: one warning with its identifier; results returned.
o = setfield (setfield (opts, "RelTol", 1e-14), "AbsTol", 1e-14 * ones (5, 1));
o.MinStep = 0.25;
lastwarn ("");
S = varnhal (0:2, s0, model, o);
[msg, id] = lastwarn ();
check (strcmp (id, "varnhal:minstep") && ! isempty (strfind (msg, "8 trial steps")), "warning: %s %s", id, msg);
check (isequal (size (S), [5 3]), "results after forced acceptances");
warning ("off", "varnhal:minstep");
lastwarn ("");
varnhal (0:2, s0, model, o);
check (isempty (lastwarn ()), "the warning cannot be silenced");
warning ("on", "varnhal:minstep");

% Errors, each with its identifier; the session goes on.
expect_error (@() varnhal (t, s0, model), "varnhal:nargin");
function two_results (varargin)
  [a, b] = varnhal (varargin{:});
end
expect_error (@() two_results (t, s0, model, opts), "varnhal:nargout");
expect_error (@() varnhal (t, s0', model, opts), "varnhal:state", "1 x 5");
expect_error (@() varnhal (t, s0, 1, opts), "varnhal:class", "input 3 (model)");
expect_error (@() varnhal (single (t), s0, model, opts), "varnhal:class", "single");
expect_error (@() varnhal (t, s0, rmfield (model, "Kf"), opts), "varnhal:model", "\"Kf\" is missing");
expect_error (@() varnhal (t, s0, setfield (model, "Ep", [1 2]), opts), "varnhal:model", "\"Ep\" must hold at least 30");
expect_error (@() varnhal (t, s0, setfield (model, "aS", "x"), opts), "varnhal:model", "class char");
expect_error (@() varnhal (t, s0, model, rmfield (opts, "MaxStep")), "varnhal:options", "\"MaxStep\" is missing");
expect_error (@() varnhal (t, s0, model, setfield (opts, "AbsTol", [1 1])), "varnhal:options", "AbsTol");
expect_error (@() varnhal (t, s0, model, setfield (setfield (opts, "InitialStep", 0), "MinStep", 0)), ...
              "varnhal:stalled", "interval 1");
S = varnhal (t, s0, model, opts);
check (all (isfinite (S(:))), "call after errors");

printf ("varnhal host tests passed\n");
