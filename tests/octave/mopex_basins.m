function basins = mopex_basins (ids)
  % The daily basin series of the mopex data (precipitation P and
  % evaporation Ep in mm/day), split into runs of consecutive dates.
  % The folder is $KERNELS_MOPEX_DIR, or <repo>/data/mopex; an
  % empty result means there is no data. ids (optional) picks basins by
  % site number.
  dir_ = getenv ("KERNELS_MOPEX_DIR");
  if (isempty (dir_))
    repo = fileparts (fileparts (fileparts (mfilename ("fullpath"))));
    dir_ = fullfile (repo, "data", "mopex");
  end
  files = dir (fullfile (dir_, "*.csv"));
  names = {files.name};
  names = names(! strcmp (names, "catchments.csv"));
  if (nargin > 0)
    names = names(ismember (names, arrayfun (@(id) sprintf ("%d.csv", id), ids, "UniformOutput", false)));
  end
  basins = struct ("id", {}, "P", {}, "Ep", {}, "runs", {});
  for k = 1:numel (names)
    x = dlmread (fullfile (dir_, names{k}), ",", 1, 0);   % year month day P Ep Q Qquick Qslow
    day = datenum (x(:, 1), x(:, 2), x(:, 3));
    breaks = find (diff (day) != 1);
    first = [1; breaks + 1];
    last = [breaks; rows(x)];
    [~, id] = fileparts (names{k});
    basins(end+1) = struct ("id", str2double (id), "P", x(:, 4), "Ep", x(:, 5), "runs", [first last]);
  end
end
