% VARNHAL  Four-store catchment model as ODEs, integrated by adaptive Heun steps.
%
%   STATES = VARNHAL(TIMES, INITIAL, MODEL, OPTIONS)
%
%   Carries the state [Si; Su; Sf; Ss; Qcum] from INITIAL through the output
%   times TIMES and returns it at every output time. Precipitation enters
%   the interception store Si; what passes it (Pe) enters the unsaturated
%   zone Su, which loses water to evaporation, to the slow store Ss
%   (percolation) and, as a share of the incoming Pe, to the fast store Sf;
%   both linear stores drain into the outflow, whose running total is Qcum.
%   Every threshold between empty and full is smoothed by one exponential
%   switching function, so the equations are smooth.
%
%   Each output interval (from TIMES(i-1) to TIMES(i)) is integrated on its
%   own, with its own constant forcing, starting afresh from
%   OPTIONS.InitialStep; no step crosses an output time. Units: all times
%   and steps on one axis of your choice (for example days); states are
%   depths (for example mm), rates are depths per unit of that axis.
%
%   Inputs:
%     TIMES    1 x n row of output times. A column counts as one output time.
%     INITIAL  5 x 1 initial state [Si; Su; Sf; Ss; Qcum] (depth). Only the
%              first column is used. Never changed.
%     MODEL    structure; every field a real double array:
%                P      precipitation rate of each interval (depth/time), at
%                       least n-1 values, interval i uses P(i)
%                Ep     potential evaporation rate of each interval, as P
%                Imax   interception capacity (depth); <= 0 switches
%                       interception off (Pe = P)
%                Sumax  unsaturated-zone capacity (depth)
%                Qsmax  largest percolation rate to the slow store (depth/time)
%                aE     shape of the evaporation threshold on Su/Sumax (-)
%                aF     shape of the fast-recharge threshold on Su/Sumax (-)
%                aS     shape of the percolation threshold on Su/Sumax (-)
%                       (shapes: > 0 concave, < 0 convex, 0 linear)
%                Kf     residence time of the fast store (time)
%                Ks     residence time of the slow store (time)
%     OPTIONS  structure of step control; every field a real double array:
%                InitialStep  first trial step of every interval, e.g. 0.1
%                MaxStep      longest step, e.g. 1
%                MinStep      shortest step, e.g. 1e-4; prevails over MaxStep
%                RelTol       relative tolerance, e.g. 1e-4
%                AbsTol       5 absolute tolerances, one per state, e.g.
%                             1e-6 * ones(5, 1)
%                Order        the step factor is 0.9 * norm^(-1/Order), e.g. 2
%              A trial step is accepted when the root-mean-square of its
%              error estimates, each weighted by 1/(|state|*RelTol + AbsTol),
%              is at most 1.
%
%   Result:
%     STATES   5 x n: column i is the state at TIMES(i); column 1 is INITIAL.
%              Qcum(i) - Qcum(i-1) is the outflow over interval i-1 to i.
%              Where TIMES do not increase, the column is a copy of the one
%              before. n = 0 gives a 5 x 0 result.
%
%   Warning:
%     varnhal:minstep  a trial failed the tolerances at the shortest step
%                      the options allow, so a retry would have repeated it
%                      unchanged: it was accepted instead. The warning gives
%                      the number of such steps and where the first was; the
%                      results are returned. Silence it with
%                      warning('off', 'varnhal:minstep').
%
%   Errors (identifiers):
%     varnhal:nargin    fewer than four inputs
%     varnhal:nargout   more than one result requested
%     varnhal:class     TIMES or INITIAL not real full double arrays, MODEL
%                       or OPTIONS not structures
%     varnhal:size      TIMES with fewer values than columns
%     varnhal:state     INITIAL without exactly five rows
%     varnhal:toolarge  more than 2147483647 output times
%     varnhal:model     a MODEL field missing, not real double, or too short
%     varnhal:options   an OPTIONS field missing, not real double, or AbsTol
%                       with fewer than five values
%     varnhal:stalled   the time of an interval stopped advancing for
%                       100000 trials (for example a zero InitialStep with
%                       MinStep 0), or the interval took more trials than
%                       its length and MinStep can need (at least 1e7, at
%                       most 1e9); the message names the interval, the time
%                       reached and the step
%
%   Example (daily output for a year):
%     n = 366; t = 0:n-1;
%     model = struct('P', 5*rand(1, n-1), 'Ep', 2*ones(1, n-1), 'Imax', 2, ...
%                    'Sumax', 200, 'Qsmax', 3, 'aE', 2.5, 'aF', -1.5, 'aS', 3, ...
%                    'Kf', 3, 'Ks', 60);
%     opts = struct('InitialStep', 0.1, 'MaxStep', 1, 'MinStep', 1e-4, ...
%                   'RelTol', 1e-4, 'AbsTol', 1e-6*ones(5, 1), 'Order', 2);
%     S = varnhal(t, [0; 100; 1; 20; 0], model, opts);
%     daily_outflow = diff(S(5, :));
%
%   See also KELVORA, OMBRITH.
