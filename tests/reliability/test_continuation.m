% Long real-data runs split into chunks, each chunk starting from the
% contents (or state) the one before ended with, give the one-call results
% bit for bit. Chunk lengths vary from a day to years.
basins = mopex_basins ([231 192]);     % the wettest and a semi-arid basin
if (isempty (basins))
  printf ("SKIPPED: no mopex basin files (set KERNELS_MOPEX_DIR or put them in <repo>/data/mopex)\n");
  return;
end

params = [50 40 0.3 0.05 0.1 40 2 120 30 100 0.1 0.01 0.2];
c0 = [25 10 60 8 50 40];
k = [0.5 0.3 0.1];
model = struct ("Imax", 2, "Sumax", 200, "Qsmax", 3, "aE", 2.5, "aF", -1.5, "aS", 3, "Kf", 3, "Ks", 60);
opts = struct ("InitialStep", 0.1, "MaxStep", 1, "MinStep", 1e-6, "RelTol", 1e-4, ...
               "AbsTol", 1e-6 * ones (5, 1), "Order", 2);
s0 = [0.5; 100; 3; 40; 0];

function edges = chunks (n)
  % Chunk boundaries: day 1 alone, then lengths cycling from 2 days to 3 years.
  lengths = [1 2 30 365 366 1000 7 1096];
  edges = 0;
  i = 0;
  while (edges(end) < n)
    edges(end+1) = min (n, edges(end) + lengths(mod (i, numel (lengths)) + 1));
    i += 1;
  end
end

for b = basins
  span = b.runs(1, 1):b.runs(1, 2);
  n = numel (span);
  P = b.P(span); Ep = b.Ep(span);
  forcing = [Ep, repmat(P / 4, 1, 4)];
  edges = chunks (n);
  m = numel (edges) - 1;

  % kelvora: the last day's contents start the next chunk.
  [q, d, base] = kelvora (1:n, c0, params, forcing);
  d = reshape (d, n, 6);
  cq = cell (m, 1); cb = cq; cd = cq; c = c0;
  for j = 1:m
    days = edges(j)+1:edges(j+1);
    [cq{j}, dj, cb{j}] = kelvora (1:numel (days), c, params, forcing(days, :));
    cd{j} = reshape (dj, numel (days), 6);
    c = cd{j}(end, :);
  end
  check (isequal (bits (vertcat (cq{:})), bits (q)) && isequal (bits (vertcat (cb{:})), bits (base)), ...
         "basin %d: kelvora's chunked flows differ", b.id);
  check (isequal (bits (vertcat (cd{:})), bits (d)), "basin %d: kelvora's chunked contents differ", b.id);

  % ombrith: the final contents start the next chunk.
  [r, s] = ombrith (1:n, q, [0 0 0], k);
  cr = cell (m, 1); sj = [0 0 0];
  for j = 1:m
    days = edges(j)+1:edges(j+1);
    [cr{j}, sj] = ombrith (1:numel (days), q(4*edges(j)+1:4*edges(j+1)), sj, k);
  end
  check (isequal (bits (vertcat (cr{:})), bits (r)) && isequal (bits (sj), bits (s)), ...
         "basin %d: ombrith's chunked run differs", b.id);

  % varnhal: the last column starts the next chunk, whose times overlap
  % the previous chunk's last one.
  whole = model; whole.P = P'; whole.Ep = Ep';
  S = varnhal (0:n, s0, whole, opts);
  cs = cell (1, m); state = s0;
  for j = 1:m
    part = model; part.P = P(edges(j)+1:edges(j+1))'; part.Ep = Ep(edges(j)+1:edges(j+1))';
    Sj = varnhal (edges(j):edges(j+1), state, part, opts);
    cs{j} = Sj(:, 2:end);
    state = Sj(:, end);
  end
  check (isequal (bits ([s0, cs{:}]), bits (S)), "basin %d: varnhal's chunked run differs", b.id);
  printf ("continuation: basin %d, %d days in %d chunks: kelvora, ombrith and varnhal match the one call\n", ...
          b.id, n, m);
end
