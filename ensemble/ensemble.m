% ENSEMBLE  Daily flow of a whole catchment model for many parameter sets in one call, on all cores.
%
%   Q = ENSEMBLE(MODEL, SETS, P, Ep)
%   Q = ENSEMBLE(MODEL, SETS, P, Ep, OPTIONS)
%   [Q, STATUS, MESSAGE, INFO] = ENSEMBLE(...)
%
%   Runs one whole model, spin-up included, for every parameter set of SETS
%   over one record of daily precipitation P and potential evaporation Ep,
%   several sets at once on every thread and on every core (or the threads
%   OPTIONS.Threads gives). Each member's flow is, bit for bit, that of the
%   same model composed from single calls of the kernels (below), and that
%   of the Python package catchment. Depths in mm, flows in mm/day.
%
%   The models (MODEL, a character row):
%     'kelvora'  KELVORA on the day's demand Ep and a quarter of the day's P
%                in each of its four sub-steps; its quick flow routed by
%                OMBRITH through three reservoirs that release the same share
%                kroute a sub-step, from empty; the day's flow is the routed
%                quick flow plus the baseflow, summed over the four sub-steps.
%                14 values a set (the bounds are the ranges a calibration
%                searches):
%                  1 uztwm   10-150    8 lztwm   10-500
%                  2 uzfwm    5-100    9 lzfsm    5-400
%                  3 uzk    0.1-0.75  10 lzfpm   10-1000
%                  4 pctim    0-0.1   11 lzsk  0.01-0.35
%                  5 adimp    0-0.4   12 lzpk 0.001-0.05
%                  6 zperc    1-250   13 pfree    0-0.8
%                  7 rexp     1-5     14 kroute 0.05-0.99
%                (the first 13 are KELVORA's PARAMS). The stores start half
%                full: [uztwm uzfwm lztwm lzfsm lzfpm uztwm+lztwm] / 2.
%     'varnhal'  VARNHAL with one output interval a day, the day's P and Ep
%                as the rates of its interval; the day's flow is the increase
%                of Qcum. 8 values a set:
%                  1 Imax  0.1-5     5 aF  -5-5
%                  2 Sumax  20-800   6 aS  -5-5
%                  3 Qsmax 0.01-20   7 Kf 0.5-30
%                  4 aE    -5-5      8 Ks  10-300
%                The state starts at [0; Sumax/2; 0; 0; 0].
%   Both first run the opening OPTIONS.Spinup days (365 unless told, at most
%   the record) once, and start the record again from the stores that left:
%   for kelvora its six contents and the three reservoirs' contents, for
%   varnhal the four stores with Qcum counted afresh from 0.
%
%   Inputs (real, full double arrays):
%     SETS     the parameter sets: k x M, a set a column (k = 14 or 8), or
%              M x k, a set a row. A k x k matrix reads as columns unless
%              OPTIONS.Sets says 'rows' (which a population of rows, as
%              GA and PARTICLESWARM pass it, should always say).
%     P, Ep    vectors of N daily values (mm/day).
%     OPTIONS  structure (or [] for none); every field may be left out:
%       Threads  threads to run on (default: every core this process may
%                use). The results do not depend on it.
%       Spinup   days of the spin-up (default 365; 0 for none).
%       Budget   varnhal: trial steps a day simulated that a member may
%                take in its spin-up and again in its record, past which it
%                is stopped (status 2); default 3000, 0 for none. Stiff
%                corners of the parameter space can otherwise hold a call
%                for minutes. kelvora's work is bounded by its forcing: no
%                budget.
%       Sets     'columns' or 'rows': how SETS holds the sets.
%       InitialStep, MaxStep, MinStep, RelTol, AbsTol, Order
%                varnhal's step control, as in VARNHAL's OPTIONS (AbsTol one
%                value or one per state); default 0.1, 1, 1e-6, 1e-4, 1e-6,
%                2 (times in days, stores in mm).
%
%   Results (members along the dimension the sets are along):
%     Q        N x M daily flow (M x N for sets as rows); NaN for a member
%              that did not run.
%     STATUS   1 x M (M x 1): 0 ran, 1 refused by a kernel (kelvora's
%              deficiency stop, varnhal's stall), 2 stopped at the budget.
%     MESSAGE  1 x M cell (M x 1): '' for a member that ran, else the
%              kernel's own message, as the single call would raise it.
%     INFO     structure of further outcomes per member, each shaped as
%              STATUS:
%                identifier  cell: '' or the error's identifier, for
%                            example 'kelvora:deficiency', 'varnhal:budget'
%                warning     cell: the warnings a single call would issue
%                            (varnhal:minstep), one a line, or ''
%                console     cell: what single calls would print (kelvora's
%                            diagnostics)
%                cost        trial steps taken (varnhal; 0 for kelvora)
%              and lanes: the vector lanes kelvora's members shared ('avx2'
%              or 'sse2'; '' for varnhal). The environment variable
%              KERNELS_LANES=sse2 or avx2 forces them; the results are the
%              same bits either way.
%   A refused or stopped member is reported, never raised, so that an
%   objective over the whole population survives it. Nothing is printed.
%
%   Errors (identifiers), raised before any member runs:
%     ensemble:nargin    fewer than 4 or more than 5 inputs
%     ensemble:nargout   more than 4 results
%     ensemble:model     MODEL is not 'kelvora' or 'varnhal'
%     ensemble:class     SETS, P or Ep not a real full double array, OPTIONS
%                        not a structure
%     ensemble:size      SETS without k rows or columns, P and Ep not vectors
%                        of one length
%     ensemble:toolarge  a record beyond the kernels' 32-bit counts
%     ensemble:options   an unknown option (a misspelt name), or a value of
%                        the wrong kind
%     ensemble:lanes     KERNELS_LANES names no lanes this processor runs
%     ensemble:memory    no memory for the members' flows
%
%   Example: 200 random kelvora members on a basin file, scored by NSE
%     d = dlmread('data/mopex/231.csv', ',', 1, 0);  % year month day P Ep Q
%     P = d(:,4); Ep = d(:,5); Qobs = d(:,6);
%     lo = [10 5 0.1 0 0 1 1 10 5 10 0.01 0.001 0 0.05];
%     hi = [150 100 0.75 0.1 0.4 250 5 500 400 1000 0.35 0.05 0.8 0.99];
%     X = lo + (hi - lo) .* rand(200, 14);              % a set a row
%     [Q, status] = ensemble('kelvora', X, P, Ep, struct('Sets', 'rows'));
%     judged = (1:numel(P))' > 365;                      % after the spin-up
%     score = nse(Q, Qobs, judged);                      % 200 x 1
%
%   As a vectorised objective of MATLAB's optimisers (a population of rows
%   in, a column of values out; refused members score Inf):
%     f = @(X) misfit(X, P, Ep, Qobs, judged);
%     x = ga(f, 14, [], [], [], [], lo, hi, [], optimoptions('ga', 'UseVectorized', true));
%     x = particleswarm(f, 14, lo, hi, optimoptions('particleswarm', 'UseVectorized', true));
%   with, in its own file:
%     function f = misfit(X, P, Ep, Qobs, judged)
%       [Q, status] = ensemble('kelvora', X, P, Ep, struct('Sets', 'rows'));
%       f = 1 - nse(Q, Qobs, judged);
%       f(status ~= 0 | isnan(f)) = Inf;
%     end
%   ENSEMBLE_DEMO calibrates a basin with a search of a few lines.
%
%   See also KELVORA, OMBRITH, VARNHAL, NSE, KGE, LOG_NSE, ENSEMBLE_DEMO.
