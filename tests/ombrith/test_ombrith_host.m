% ombrith called from Octave as a user's script calls it.

% The pulse through three half-full-release reservoirs, exactly.
[r, s] = ombrith (1, [1 0 0 0], [0 0 0], [0.5 0.5 0.5]);
check (isequal (r, [1/8; 3/16; 3/16; 5/32]) && isequal (s, [1/16; 1/8; 5/32]), "pulse: %s %s", mat2str (r), mat2str (s));

% No days: an empty series and three zeros whatever the contents.
[r, s] = ombrith (zeros (1, 0), [], [4 5 6], [0.5 0.5 0.5]);
check (isequal (size (r), [0 1]) && isequal (s, [0; 0; 0]), "no days");

% A long series: shapes, conservation, continuation bit for bit.
rand ("seed", 7);
n = 3650;
inflow = (rand (4*n, 1) < 0.3) .* -log (rand (4*n, 1)) * 5;
s0 = [3 1 4]; k = [0.45 0.3 0.12];
[r, s] = ombrith (1:n, inflow, s0, k);
check (isequal (size (r), [4*n 1]) && isequal (size (s), [3 1]), "shapes");
check (abs (sum (r) + sum (s) - sum (inflow) - sum (s0)) < 1e-9 * sum (inflow), "water not conserved");
[r1, s1] = ombrith (1:1000, inflow(1:4000), s0, k);
[r2, s2] = ombrith (1:n-1000, inflow(4001:end), s1, k);
check (isequal (bits ([r1; r2]), bits (r)) && isequal (bits (s2), bits (s)), "continuation differs");

% k = 0 stores everything; k1 = 1 gives NaN throughout; k3 = 1 empties S3.
[r, s] = ombrith (1:2, [1 2 3 4 5 6 7 8], [1 2 3], [0 0 0]);
check (all (r == 0) && isequal (s, [37; 2; 3]), "k = 0");
r = ombrith (1:2, 1:8, [1 1 1], [1 0.5 0.5]);
check (all (isnan (r)), "k1 = 1");
[r, s] = ombrith (1:2, 1:8, [1 1 1], [0.5 0.5 1]);
check (all (isnan (r)) && all (isfinite (s(1:2))) && s(3) == 0, "k3 = 1");

% Inputs stay as they were; one result only is fine.
c = s0; before = bits (c);
routed = ombrith (1:n, inflow, c, k);
check (isequal (bits (c), before) && isequal (bits (routed), bits (ombrith (1:n, inflow, s0, k))), "input changed");

% Errors.
expect_error (@() ombrith (1, [1 2 3 4], [0 0 0]), "ombrith:nargin", "expected 4 inputs");
function varargout = three_results (varargin)
  [varargout{1:3}] = ombrith (varargin{:});
end
expect_error (@() three_results (1, [1 2 3 4], [0 0 0], [0.5 0.5 0.5]), "ombrith:nargout", "at most 2");
expect_error (@() ombrith (1, int32 ([1 2 3 4]), [0 0 0], [0.5 0.5 0.5]), "ombrith:class", "int32");
expect_error (@() ombrith (1, [1 2 3 4], [0 0 0], [0.5 0.5 0.5] * 1i), "ombrith:class", "complex");
expect_error (@() ombrith (1:2, [1 2 3 4], [0 0 0], [0.5 0.5 0.5]), "ombrith:size", "4N = 8");
expect_error (@() ombrith (1, [1 2 3 4], [0 0], [0.5 0.5 0.5]), "ombrith:size", "input 3");
expect_error (@() ombrith (1, [1 2 3 4], [0 0 0], 0.5), "ombrith:size", "input 4");
expect_error (@() ombrith (zeros (0, 2^29), [], [0 0 0], [0.5 0.5 0.5]), "ombrith:toolarge", "32-bit");

printf ("ombrith host tests passed\n");
