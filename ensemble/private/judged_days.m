function [s, o] = judged_days(sim, obs, mask, caller)
  % The judged days of SIM and OBS for the measures of fit: S holds one
  % member a column, O is a column. Days whose observation is NaN, and
  % days MASK leaves out, are dropped.
  n = numel(obs);
  if (~isvector(obs) || ~isnumeric(obs) || ~isnumeric(sim) || ndims(sim) > 2)
    error([caller ':size'], '%s: OBS must be a vector of daily values and SIM a vector or matrix of them', caller);
  end
  if (size(sim, 1) ~= n)
    if (size(sim, 2) ~= n)
      error([caller ':size'], '%s: SIM (%d x %d) must have as many rows or columns as OBS has days (%d)', ...
            caller, size(sim, 1), size(sim, 2), n);
    end
    sim = sim.';
  end
  keep = ~isnan(obs(:));
  if (~isempty(mask))
    if (numel(mask) ~= n)
      error([caller ':size'], '%s: MASK must have one value a day of OBS (%d); found %d', caller, n, numel(mask));
    end
    keep = keep & logical(mask(:));
  end
  if (~any(keep))
    error([caller ':nodays'], '%s: no day with an observation to judge', caller);
  end
  s = double(sim(keep, :));
  o = double(obs(keep));
  o = o(:);
end
