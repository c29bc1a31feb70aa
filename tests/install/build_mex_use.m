% build_mex run as a user would, in the current folder (a temporary one,
% whose name has a space): the MEX files and help files in ./mex, then the
% generated cases through them. SOURCE_DIR is the top of the tree.
addpath (getenv ("SOURCE_DIR"));

% A folder name that the shell behind Octave's mex would read as a command
% is refused before anything runs.
bad = fullfile (pwd, "out$(touch ran)");
try
  build_mex (bad);
  check (false, "build_mex took %s", bad);
catch err
  check (strcmp (err.identifier, "build_mex:path"), "refusing %s: %s", bad, err.message);
end
check (! exist ("ran", "file") && ! exist (bad, "dir"), "build_mex ran something for %s", bad);

% A 'math' option other than libm or exact is refused, naming both.
try
  build_mex ([], "math", "fast");
  check (false, "build_mex took math fast");
catch err
  check (strcmp (err.identifier, "build_mex:math") && ! isempty (strfind (err.message, "'exact'")), ...
         "refusing math fast: %s", err.message);
end

% The maths of the CMake build compared with (KERNELS_MATH).
if (strcmp (getenv ("KERNELS_MATH"), "exact"))
  build_mex ([], "math", "exact")
else
  build_mex
end
out = fullfile (pwd, "mex");
addpath (out);
check_installed (out);
run_kernel_cases
