function e = nse(sim, obs, mask)
% NSE  Nash-Sutcliffe efficiency of simulated flows against observed flow.
%
%   E = NSE(SIM, OBS)
%   E = NSE(SIM, OBS, MASK)
%
%   E = 1 - sum((s - o).^2) / sum((o - mean(o)).^2) over the judged days: 1
%   is a perfect fit, 0 no better than the observed mean.
%
%   OBS is a vector of N daily values; SIM holds one member's N values or
%   many members', N x M (a member a column, as ENSEMBLE gives for sets as
%   columns) or M x N (a member a row); an N x N SIM reads as columns. MASK,
%   a logical vector of N, picks the days to judge (for example those after
%   the spin-up); days whose observation is NaN are always left out. A
%   member with a NaN on a judged day scores NaN. E has one value a member,
%   1 x M or M x 1.
%
%   See also KGE, LOG_NSE, ENSEMBLE.
  if (nargin < 3)
    mask = [];
  end
  [s, o] = judged_days(sim, obs, mask, 'nse');
  e = 1 - sum((s - o) .^ 2, 1) ./ sum((o - mean(o)) .^ 2);
  e = as_members(e, sim, obs);
end
