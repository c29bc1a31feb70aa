function check_installed (folder)
  % The kernels, the ensemble function and their help come from folder,
  % as installed; the measures of fit beside them.
  for kernel = {"kelvora", "ombrith", "varnhal", "ensemble"}
    file = which (kernel{1});
    check (strcmp (fileparts (file), folder) && strcmp (file(end-3:end), ".mex"), ...
           "%s is %s, not the MEX file in %s", kernel{1}, file, folder);
    text = evalc (sprintf ("help %s", kernel{1}));
    check (! isempty (strfind (text, upper (kernel{1}))), "help %s: %s", kernel{1}, text);
  end
  for measure = {"nse", "kge", "log_nse"}
    check (strcmp (fileparts (which (measure{1})), folder), "%s is %s, not in %s", measure{1}, which (measure{1}), folder);
  end
end
