function check_installed (folder)
  % The three kernels and their help come from folder, as installed.
  for kernel = {"kelvora", "ombrith", "varnhal"}
    file = which (kernel{1});
    check (strcmp (fileparts (file), folder) && strcmp (file(end-3:end), ".mex"), ...
           "%s is %s, not the MEX file in %s", kernel{1}, file, folder);
    text = evalc (sprintf ("help %s", kernel{1}));
    check (! isempty (strfind (text, upper (kernel{1}))), "help %s: %s", kernel{1}, text);
  end
end
