% Runs the generated cases of each kernel through the MEX files on the
% path, as a user's script calls them: <kernel>_cases.txt of CASES_DIR
% gives <kernel>_<CASES_TAG>.txt there (tests/reference/run_cases.m); and
% a fixed ensemble of each model, ensemble_<CASES_TAG>.txt.
work = getenv ("CASES_DIR");
tag = getenv ("CASES_TAG");
for kernel = {"kelvora", "ombrith", "varnhal"}
  run_cases (fullfile (work, [kernel{1} "_cases.txt"]), fullfile (work, [kernel{1} "_" tag ".txt"]));
end
ensemble_cases (fullfile (work, ["ensemble_" tag ".txt"]));
