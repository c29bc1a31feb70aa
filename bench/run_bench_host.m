% bench_host and bench_ensemble on the basin folder in BENCH_DATA (empty:
% <repo>/data/mopex), as a script file for `make bench`.
bench_host (getenv ("BENCH_DATA"));
bench_ensemble (getenv ("BENCH_DATA"));
