% The demo's calibration through ensemble, as a user runs it: seeded, it
% finds the synthetic catchment's flow again (NSE above 0.9 against the
% noisy "observed" flow) and reports it.
addpath (fullfile (fileparts (fileparts (fileparts (mfilename ("fullpath")))), "demo"));
rand ("state", 1);
randn ("state", 1);
text = evalc ("[best, score] = ensemble_demo ();");
check (score > 0.9 && isequal (size (best), [1 14]), "the demo's calibration: NSE %g\n%s", score, text);
check (! isempty (strfind (text, sprintf ("NSE %.3f after 5000 members", score))), "the demo's report:\n%s", text);
