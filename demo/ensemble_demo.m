function [best, score] = ensemble_demo(file)
% ENSEMBLE_DEMO  Calibrates kelvora on a basin through ENSEMBLE, with a vectorised search of a few lines.
%
%   ENSEMBLE_DEMO             a synthetic catchment, whose "observed" flow
%                             comes from known parameters plus noise
%   ENSEMBLE_DEMO(FILE)       a basin file with columns year, month, day,
%                             P, Ep, Q (mm/day), such as data/mopex/231.csv
%   [BEST, SCORE] = ENSEMBLE_DEMO(...)  the best set (1 x 14) and its NSE
%
%   Each generation runs 200 parameter sets in one call of ENSEMBLE, on
%   every core; the next generation is drawn around the best 20. The first
%   year is the spin-up and is not judged.
  lo = [10 5 0.1 0 0 1 1 10 5 10 0.01 0.001 0 0.05];
  hi = [150 100 0.75 0.1 0.4 250 5 500 400 1000 0.35 0.05 0.8 0.99];
  if (nargin < 1)
    [~, P, Ep] = synthetic_catchment(10, 20261218);
    truth = [60 30 0.35 0.02 0.15 50 2.5 150 40 200 0.12 0.008 0.3 0.5];
    Qobs = ensemble('kelvora', truth', P, Ep) .* exp(0.1 * randn(numel(P), 1));
    where = 'the synthetic catchment';
  else
    d = dlmread(file, ',', 1, 0);
    P = d(:, 4); Ep = d(:, 5); Qobs = d(:, 6);
    where = file;
  end
  judged = (1:numel(P))' > 365;
  opts = struct('Sets', 'rows');

  % The search: a population of sets as rows, scored in one call.
  n = 200; elite = 20;
  X = lo + (hi - lo) .* rand(n, 14);
  tic;
  for generation = 1:25
    [Q, status] = ensemble('kelvora', X, P, Ep, opts);
    f = 1 - nse(Q, Qobs, judged);
    f(status ~= 0 | isnan(f)) = Inf;          % refused sets score worst
    [f, order] = sort(f);
    X = X(order, :);
    spread = std(X(1:elite, :));
    X = [X(1:elite, :); X(randi(elite, n - elite, 1), :) + randn(n - elite, 14) .* spread];
    X = min(max(X, lo), hi);
  end
  best = X(1, :);
  score = 1 - f(1);
  fprintf('Calibrated kelvora on %s: NSE %.3f after %d members in %.1f s\n', where, score, 25 * n, toc);
  names = {'uztwm', 'uzfwm', 'uzk', 'pctim', 'adimp', 'zperc', 'rexp', 'lztwm', 'lzfsm', 'lzfpm', ...
           'lzsk', 'lzpk', 'pfree', 'kroute'};
  for j = 1:14
    fprintf('  %-7s %10.4g', names{j}, best(j));
    if (nargin < 1)
      fprintf('   (true %g)', truth(j));
    end
    fprintf('\n');
  end
end
