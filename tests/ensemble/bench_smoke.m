% bench_ensemble for a moment (8 members, one year), so that make bench's
% Octave ensemble timing keeps working; no time is judged.
addpath (fullfile (fileparts (fileparts (fileparts (mfilename ("fullpath")))), "bench"));
text = evalc ("bench_ensemble ('', 8, 1)");
check (! isempty (strfind (text, "Every member equal to its single calls")), "bench_ensemble:\n%s", text);
