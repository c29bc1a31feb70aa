function ensemble_cases (file)
  % A fixed ensemble of each model through the ensemble function on the
  % path (hard members and both layouts included), written to FILE as bit
  % patterns, messages and the measures of fit, for comparing builds.
  d = (1:1095)';
  P = 12 * (mod (d .^ 2, 7) == 3) + 0.3 * mod (d, 5);
  Ep = 1.5 + sin (d / 58);
  x = [50 40 0.3 0.05 0.1 40 2 120 30 100 0.1 0.01 0.2 0.55]';
  k = repmat (x, 1, 6) .* (1 + 0.1 * (0:5));
  k(8, 2) = -60; k(3, 3) = 1.25;
  v = repmat ([2 250 2.5 2.5 -1.5 3 3 60]', 1, 5) .* (1 + 0.1 * (0:4));
  v(1, 2) = 0; v(1, 3) = 0.004;
  calls = {{"kelvora", k, struct()}, {"kelvora", k', struct("Sets", "rows", "Threads", 2)}, ...
           {"varnhal", v, struct("Budget", 500, "Spinup", 100)}};
  f = fopen (file, "w");
  for c = calls
    [model, sets, opts] = c{1}{:};
    [Q, status, message, info] = ensemble (model, sets, P, Ep, opts);
    fprintf (f, "case %s %d x %d\n", model, rows (Q), columns (Q));
    fprintf (f, "%s\n", strjoin (cellstr (num2hex (Q(:)))', " "));
    fprintf (f, "%s\n", mat2str (status(:)'));
    fprintf (f, "%s\n", strjoin ([message(:)' info.identifier(:)' info.warning(:)' info.console(:)'], "|"));
    fprintf (f, "%s\n", mat2str (info.cost(:)'));
    obs = Q(:, 1);
    fprintf (f, "%s\n", strjoin (cellstr (num2hex ([nse(Q, obs) kge(Q, obs) log_nse(Q, obs)]'))', " "));
  end
  fclose (f);
end
