% build_mex run as a user would, in the current folder (a temporary one):
% the MEX files and help files in ./mex, then the generated cases through
% them. SOURCE_DIR is the top of the tree.
addpath (getenv ("SOURCE_DIR"));
build_mex
out = fullfile (pwd, "mex");
addpath (out);
check_installed (out);
run_kernel_cases
