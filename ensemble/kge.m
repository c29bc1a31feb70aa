function [e, r, alpha, beta] = kge(sim, obs, mask)
% KGE  Kling-Gupta efficiency of simulated flows against observed flow.
%
%   E = KGE(SIM, OBS)
%   [E, R, ALPHA, BETA] = KGE(SIM, OBS, MASK)
%
%   E = 1 - sqrt((R - 1)^2 + (ALPHA - 1)^2 + (BETA - 1)^2) with R the linear
%   correlation of simulated and observed flow, ALPHA = std(s) / std(o) the
%   variability ratio and BETA = mean(s) / mean(o) the bias ratio (standard
%   deviations over N, not N - 1). SIM, OBS and MASK as for NSE; every
%   result has one value a member.
%
%   See also NSE, LOG_NSE, ENSEMBLE.
  if (nargin < 3)
    mask = [];
  end
  [s, o] = judged_days(sim, obs, mask, 'kge');
  ms = mean(s, 1);
  mo = mean(o);
  ss = std(s, 1, 1);
  so = std(o, 1);
  r = mean((s - ms) .* (o - mo), 1) ./ (ss * so);
  alpha = ss / so;
  beta = ms / mo;
  e = 1 - sqrt((r - 1) .^ 2 + (alpha - 1) .^ 2 + (beta - 1) .^ 2);
  e = as_members(e, sim, obs);
  r = as_members(r, sim, obs);
  alpha = as_members(alpha, sim, obs);
  beta = as_members(beta, sim, obs);
end
