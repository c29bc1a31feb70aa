% OMBRITH  Routes a sub-step series through three linear reservoirs in series.
%
%   [ROUTED, FINAL] = OMBRITH(DAYS, INFLOW, CONTENTS, COEFFICIENTS)
%
%   Reservoir 1 receives the inflow, each reservoir's outflow feeds the
%   next, and the outflow of reservoir 3 is the routed series. In every
%   sub-step a reservoir with content S, inflow I and coefficient k keeps
%   (1 - k)*(I + S) and releases k*(I + S), so that, but for rounding, water
%   is conserved. Depths are in the unit of the inflow (for example mm per
%   sub-step); coefficients are dimensionless shares per sub-step.
%
%   Inputs (real, full double arrays):
%     DAYS          any array with N columns, for example 1:N. Only its
%                   column count is used: the number of days N.
%     INFLOW        4N values, four sub-steps a day: sub-step k of day d is
%                   element 4*(d-1)+k, the layout of KELVORA's quick-flow and
%                   baseflow series.
%     CONTENTS      [S1 S2 S3], the initial contents of the three reservoirs
%                   (depth). Never changed.
%     COEFFICIENTS  [k1 k2 k3], the share each reservoir releases per
%                   sub-step, usually in [0, 1). They are not checked: k = 1
%                   gives NaN from that reservoir downstream, k > 1 a
%                   negative kept share.
%
%   Results (column vectors):
%     ROUTED        4N x 1 outflow of reservoir 3 in every sub-step, in the
%                   order of INFLOW.
%     FINAL         3 x 1 contents [S1; S2; S3] after the last sub-step, all
%                   0 when N = 0.
%
%   To continue a run in a later call, pass FINAL as CONTENTS:
%     [r1, s] = ombrith(1:100, inflow(1:400), s0, k);
%     [r2, s] = ombrith(1:50, inflow(401:600), s, k);
%   gives [r1; r2] and s exactly as one call over the 150 days.
%
%   Errors (identifiers):
%     ombrith:nargin    fewer than four inputs
%     ombrith:nargout   more than two results requested
%     ombrith:class     an input that is not a real, full double array
%     ombrith:size      INFLOW with fewer than 4N values, CONTENTS or
%                       COEFFICIENTS with fewer than 3
%     ombrith:toolarge  4N beyond 2147483647
%
%   Example: route the quick flow of KELVORA and add the baseflow.
%     [quick, daily, base] = kelvora(1:N, c0, params, forcing);
%     routed = ombrith(1:N, quick, [0 0 0], [0.5 0.5 0.5]);
%     total = routed + base;
%
%   See also KELVORA, VARNHAL.
