% The measures of fit of the package, as a calibration through ensemble
% uses them: the textbook formulas over the judged days, one value a
% member in the members' own layout.
obs = [1 3 2 5 4 NaN 6 2]';
sim = [obs + 0.5, 2 * obs, obs, flipud(obs)];
sim(isnan (sim)) = 7;
sim(3, 4) = NaN;                 % a member with a NaN on a judged day
keep = ! isnan (obs);
o = obs(keep);
for m = 1:columns (sim)
  s = sim(keep, m);
  want_nse(m) = 1 - sum ((s - o) .^ 2) / sum ((o - mean (o)) .^ 2);
  r = mean ((s - mean (s)) .* (o - mean (o))) / (std (s, 1) * std (o, 1));
  want_kge(m) = 1 - sqrt ((r - 1) ^ 2 + (std (s, 1) / std (o, 1) - 1) ^ 2 + (mean (s) / mean (o) - 1) ^ 2);
  e = 0.01 * mean (o);
  ls = log (s + e); lo = log (o + e);
  want_log(m) = 1 - sum ((ls - lo) .^ 2) / sum ((lo - mean (lo)) .^ 2);
end
same = @(a, b) isequal (size (a), size (b)) && all (abs (a(:) - b(:)) <= 1e-14 | (isnan (a(:)) & isnan (b(:))));
check (same (nse (sim, obs), want_nse) && nse (obs, obs) == 1, "nse: %s", mat2str (nse (sim, obs)));
check (same (kge (sim, obs), want_kge) && kge (obs, obs) == 1, "kge: %s", mat2str (kge (sim, obs)));
check (same (log_nse (sim, obs), want_log), "log_nse: %s", mat2str (log_nse (sim, obs)));
check (isnan (nse (sim(:, 4), obs)) && ! isnan (nse (sim(:, 4), obs, (1:8)' != 3)), "a NaN on a judged day");

% Members as rows give a column; the mask leaves days out; KGE's parts.
check (same (nse (sim', obs), want_nse') && same (kge (sim', obs'), want_kge'), "members as rows");
mask = logical ([1 1 1 1 0 1 0 1]);
check (same (nse (sim, obs, mask), nse (sim([1:4 8], :), obs([1:4 8]))), "the mask");
[k, r, alpha, beta] = kge (2 * obs, obs);
check (abs (r - 1) < 1e-15 && alpha == 2 && beta == 2 && abs (k - (1 - sqrt (2))) < 1e-15, "kge's parts");
check (same (log_nse (sim, obs, [], 1), log_nse (sim, obs, true (8, 1), 1)), "log_nse's epsilon");

expect_error (@() nse (sim(1:7, :), obs), "nse:size", "as many rows or columns");
expect_error (@() kge (sim, obs, true (3, 1)), "kge:size", "MASK");
expect_error (@() log_nse (sim, NaN (8, 1)), "log_nse:nodays");
