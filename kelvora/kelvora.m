% KELVORA  Continuous soil-moisture accounting of one catchment, 4 sub-steps a day.
%
%   [QUICK, DAILY, BASE] = KELVORA(DAYS, CONTENTS, PARAMS, FORCING)
%
%   Runs N days of the model in one call, four sub-steps of 0.25 day each,
%   from the initial store contents. All depths (capacities, contents,
%   precipitation, demand, flows) are in one length unit of your choice,
%   for example mm; rates are fractions per day.
%
%   Inputs (real, full double arrays):
%     DAYS      any array with N columns, for example 1:N. Only its column
%               count is used: the number of days N.
%     CONTENTS  1 x 6 initial contents [uztwc uzfwc lztwc lzfsc lzfpc adimc]:
%               upper-zone tension and free water, lower-zone tension,
%               supplementary free and primary free water, and the tension
%               water of the additional impervious area (depth).
%               Only the first six values are used; the number of columns c
%               sizes DAILY (a 6 x 1 column is accepted and treated as c = 6).
%     PARAMS    13 values, in this order:
%                 1 uztwm  upper-zone tension-water capacity (depth)
%                 2 uzfwm  upper-zone free-water capacity (depth)
%                 3 uzk    upper-zone free-water depletion rate (1/day)
%                 4 pctim  permanently impervious fraction (-)
%                 5 adimp  additional impervious fraction (-)
%                 6 zperc  percolation demand multiplier (-)
%                 7 rexp   percolation demand exponent (-)
%                 8 lztwm  lower-zone tension-water capacity (depth)
%                 9 lzfsm  lower-zone supplementary free-water capacity (depth)
%                10 lzfpm  lower-zone primary free-water capacity (depth)
%                11 lzsk   supplementary free-water depletion rate (1/day)
%                12 lzpk   primary free-water depletion rate (1/day)
%                13 pfree  share of percolation going straight to free water (-)
%     FORCING   N x 5 matrix, one row a day: column 1 the day's
%               evapotranspiration demand (depth per day, a quarter of it
%               applied in each sub-step), columns 2 to 5 the precipitation
%               of sub-steps 1 to 4 (depth per sub-step).
%
%   Results (column vectors):
%     QUICK     4N x 1 quick flow of every sub-step (depth per sub-step);
%               sub-step k of day d is element 4*(d-1)+k.
%     DAILY     (N*c) x 1 store contents at the end of every day, an N x 6
%               matrix stored as one column: reshape(DAILY(1:6*N), N, 6) has
%               one row a day in the order of CONTENTS. Elements after 6N
%               (when c > 6) are 0.
%     BASE      4N x 1 channel baseflow of every sub-step, laid out as QUICK.
%
%   To continue a run in a later call, pass the last day's contents,
%   DAILY(N:N:6*N)', as CONTENTS. QUICK and BASE have the layout that
%   OMBRITH takes as its inflow.
%
%   Messages:
%     A depletion rate above 1 prints "uzk = ...", "lzpk = ..." or
%     "lzsk = ..." on every sub-step; the run goes on (and gives NaN).
%
%   Errors (identifiers):
%     kelvora:nargin      fewer than four inputs
%     kelvora:nargout     more than three results requested
%     kelvora:class       an input that is not a real, full double array
%     kelvora:size        CONTENTS with fewer than 6 values, PARAMS with fewer
%                         than 13, FORCING with fewer than 5N
%     kelvora:toolarge    4N or N*c beyond 2147483647
%     kelvora:deficiency  the lower zone held more water than its capacities;
%                         three diagnostic lines are printed first, the
%                         message names the day and sub-step, and no results
%                         are returned
%
%   Example:
%     N = 365; forcing = [4*ones(N,1), repmat([2 0 0 1], N, 1)];
%     params = [50 40 0.3 0.05 0.1 40 2 120 30 100 0.1 0.01 0.2];
%     [quick, daily, base] = kelvora(1:N, [10 10 60 10 50 10], params, forcing);
%
%   See also OMBRITH, VARNHAL.
