% Installs the package PKG_FILE into the temporary prefix PKG_ROOT, as a
% user's pkg install does, but with every list and folder there.
root = getenv ("PKG_ROOT");
pkg ("prefix", fullfile (root, "share"), fullfile (root, "lib"));
pkg ("local_list", fullfile (root, "octave_packages"));
pkg ("global_list", fullfile (root, "global_packages"));
pkg ("install", "-local", getenv ("PKG_FILE"));
