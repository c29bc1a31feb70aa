% kelvora called from Octave as a user's script calls it.
params = [50 40 0.3 0.05 0.1 40 2 120 30 100 0.1 0.01 0.2];
contents = [10 30 60 10 50 30];
make_forcing = @(n) [3 * ones(n, 1), repmat([12 0 0.5 1], n, 1)];

% Shapes: 4N x 1, (N*c) x 1, 4N x 1.
cases = {
  % days       contents                 daily rows
  1:3,         contents,                18
  1:3,         contents',               18
  1:3,         [contents 0 0],          24
  zeros(1, 0), contents,                0
  ones(2, 1),  contents,                6
};
for i = 1:rows (cases)
  [days, c0, daily_rows] = cases{i, :};
  n = columns (days);
  [q, d, b] = kelvora (days, c0, params, make_forcing (n));
  check (isequal (size (q), [4*n 1]) && isequal (size (b), [4*n 1]), "case %d: series shape", i);
  check (isequal (size (d), [daily_rows 1]), "case %d: daily shape %s", i, mat2str (size (d)));
  check (all (d(6*n+1:end) == 0), "case %d: daily padding", i);
end

% Fewer results requested: the first ones, same values.
f = make_forcing (5);
[q3, d3, b3] = kelvora (1:5, contents, params, f);
q1 = kelvora (1:5, contents, params, f);
[q2, d2] = kelvora (1:5, contents, params, f);
check (isequal (bits (q1), bits (q3)) && isequal (bits (d2), bits (d3)), "fewer results differ");
kelvora (1:5, contents, params, f);
check (isequal (bits (ans), bits (q3)), "ans is not the quick flow");

% Layout: the last day's contents continue a run bit for bit.
f10 = make_forcing (10);
f10(:, 2) = (1:10)' * 4;
[qa, da, ba] = kelvora (1:10, contents, params, f10);
[q1, d1, b1] = kelvora (1:4, contents, params, f10(1:4, :));
[q2, d2, b2] = kelvora (1:6, d1(4:4:24)', params, f10(5:10, :));
check (isequal (bits ([q1; q2]), bits (qa)) && isequal (bits ([b1; b2]), bits (ba)), "continuation differs");
da = reshape (da, 10, 6); d2 = reshape (d2, 6, 6);
check (isequal (bits (da(5:10, :)), bits (d2)), "continued daily contents differ");

% The worked sub-step: demand 2 a day is 0.5 a sub-step, 100 of rain in sub-step 1.
[q, d, b] = kelvora (1, contents, params, [2 100 0 0 0]);
check (abs (q(1) - 42.6) < 0.05 && abs (b(1) - 0.34) < 0.005, "worked sub-step: q %g b %g", q(1), b(1));

% Inputs are left bit for bit as they were.
c_in = contents; p_in = params; f_in = f10;
before = {bits(c_in), bits(p_in), bits(f_in)};
kelvora (1:10, c_in, p_in, f_in);
check (isequal ({bits(c_in), bits(p_in), bits(f_in)}, before), "an input was changed");

% Rates above 1 warn on every sub-step; the run goes on.
p = params; p(12) = 2;
out = evalc ("q = kelvora (1, contents, p, make_forcing (1));");
check (strcmp (out, repmat ("lzpk = 2.000000\n", 1, 4)), "warnings: %s", out);

% Errors, each with its identifier.
expect_error (@() kelvora (1, contents, params), "kelvora:nargin", "expected 4 inputs");
expect_error (@() kelvora (), "kelvora:nargin");
function varargout = four_results (varargin)
  [varargout{1:4}] = kelvora (varargin{:});
end
expect_error (@() four_results (1, contents, params, f(1, :)), "kelvora:nargout", "at most 3");
expect_error (@() kelvora ("abc", contents, params, f), "kelvora:class", "input 1 (days)");
expect_error (@() kelvora (1, single (contents), params, f(1, :)), "kelvora:class", "single");
expect_error (@() kelvora (1, contents, params * 1i, f(1, :)), "kelvora:class", "complex");
expect_error (@() kelvora (1, contents, params, sparse (f(1, :))), "kelvora:class", "sparse");
expect_error (@() kelvora (1, contents, params, {f}), "kelvora:class", "cell");
expect_error (@() kelvora (1, contents(1:5), params, f(1, :)), "kelvora:size", "found 5");
expect_error (@() kelvora (1, contents, params(1:12), f(1, :)), "kelvora:size", "input 3 (parameters)");
expect_error (@() kelvora (1:2, contents, params, f(1, :)), "kelvora:size", "5N = 10");
expect_error (@() kelvora (zeros (0, 2^29), contents, params, f), "kelvora:toolarge", "32-bit");

% A deficiency stop prints its diagnostics and raises an error naming the
% day and sub-step; the session lives on and the next call works.
full = [50 0 120 30 110 50];
f3 = zeros (3, 5); f3(2, 4) = 30;
out = evalc ("try, kelvora (1:3, full, params, f3); caught = ''; catch err, caught = err.identifier; msg = err.message; end");
check (strcmp (caught, "kelvora:deficiency"), "deficiency not raised: '%s'", caught);
check (! isempty (strfind (msg, "day 2, sub-step 3")), "deficiency message: %s", msg);
lines = strsplit (strtrim (out), "\n");
check (numel (lines) == 3 && strncmp (lines{1}, "defr = -", 8), "diagnostics: %s", out);
check (strcmp (strtrim (lines{3}), "120.000000  100.000000  30.000000"), "capacities line: %s", lines{3});
clear q;
q = kelvora (1:5, contents, params, f);
check (isequal (bits (q), bits (q3)), "call after a deficiency stop differs");

printf ("kelvora host tests passed\n");
