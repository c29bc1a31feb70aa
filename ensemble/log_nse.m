function e = log_nse(sim, obs, mask, epsilon)
% LOG_NSE  Nash-Sutcliffe efficiency of log(Q + EPSILON), weighting low flows.
%
%   E = LOG_NSE(SIM, OBS)
%   E = LOG_NSE(SIM, OBS, MASK, EPSILON)
%
%   NSE of log(SIM + EPSILON) against log(OBS + EPSILON). EPSILON defaults
%   to a hundredth of the mean judged observation, so that days of zero flow
%   count. SIM, OBS and MASK as for NSE (MASK may be [] to judge every day).
%
%   See also NSE, KGE, ENSEMBLE.
  if (nargin < 3)
    mask = [];
  end
  [s, o] = judged_days(sim, obs, mask, 'log_nse');
  if (nargin < 4 || isempty(epsilon))
    epsilon = 0.01 * mean(o);
  end
  ls = log(s + epsilon);
  lo = log(o + epsilon);
  e = 1 - sum((ls - lo) .^ 2, 1) ./ sum((lo - mean(lo)) .^ 2);
  e = as_members(e, sim, obs);
end
