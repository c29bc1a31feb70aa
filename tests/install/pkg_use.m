% In a fresh session: pkg load the package installed under PKG_ROOT, check
% where the kernels come from, run the generated cases and the demo through
% it, and uninstall it.
root = getenv ("PKG_ROOT");
pkg ("prefix", fullfile (root, "share"), fullfile (root, "lib"));
pkg ("local_list", fullfile (root, "octave_packages"));
pkg ("global_list", fullfile (root, "global_packages"));
pkg load catchment
info = pkg ("list", "catchment");
check_installed (info{1}.dir);
run_kernel_cases
demo_text = evalc ("catchment_demo");
check (! isempty (strfind (demo_text, "all ")), "the demo printed no totals:\n%s", demo_text);
% -local as in pkg_install.m: run as root, pkg would take the global list.
pkg uninstall -local catchment
check (! exist (info{1}.dir, "dir") && isempty (pkg ("list")), "uninstall left %s", info{1}.dir);
check (exist ("kelvora") == 0, "kelvora still on the path after uninstall");
