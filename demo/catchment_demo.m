% Ten synthetic years through the soil-moisture kernel, with a yearly summary.
years = 10;
[forcing, P, Ep] = synthetic_catchment (years, 20261218);
n = rows (forcing);
params = [50 40 0.3 0.05 0.1 40 2 120 30 100 0.1 0.01 0.2];
contents = [10 10 60 10 50 10];

[quick, daily, base] = kelvora (1:n, contents, params, forcing);
daily = reshape (daily, n, 6);

% Route the quick flow through three reservoirs and add the baseflow: the
% two kernels share the sub-step series layout.
routed = ombrith (1:n, quick, [0 0 0], [0.55 0.55 0.55]);
total = routed + base;

% The four-store model on the same climate: daily output times, each day's
% precipitation and demand as the rates of its interval.
model = struct ("P", P', "Ep", Ep', "Imax", 2, "Sumax", 250, "Qsmax", 2.5, ...
                "aE", 2.5, "aF", -1.5, "aS", 3, "Kf", 3, "Ks", 60);
opts = struct ("InitialStep", 0.1, "MaxStep", 1, "MinStep", 1e-6, "RelTol", 1e-4, ...
               "AbsTol", 1e-6 * ones (5, 1), "Order", 2);
states = varnhal (0:n, [0; 100; 1; 40; 0], model, opts);
qcum = states(5, :);

printf ("Synthetic catchment, %d years: kelvora at 4 sub-steps a day, its quick flow routed by ombrith,\n", years);
printf ("and varnhal on the same climate (depths in mm; total = quick + base, routed = routed quick + base,\n");
printf ("varnhal = yearly outflow from its Qcum)\n\n");
printf ("%4s %8s %8s %8s %8s %8s %8s %8s | kelvora's end-of-year contents\n", ...
        "year", "P", "Ep", "quick", "base", "total", "routed", "varnhal");
printf ("%4s %8s %8s %8s %8s %8s %8s %8s | %6s %6s %6s %6s %6s %6s\n", "", "", "", "", "", "", "", "", ...
        "uztwc", "uzfwc", "lztwc", "lzfsc", "lzfpc", "adimc");
for y = 1:years
  days = (y - 1) * 365 + (1:365);
  steps = (y - 1) * 1460 + (1:1460);
  printf ("%4d %8.1f %8.1f %8.1f %8.1f %8.1f %8.1f %8.1f | %6.1f %6.1f %6.1f %6.1f %6.1f %6.1f\n", y, ...
          sum (P(days)), sum (Ep(days)), sum (quick(steps)), sum (base(steps)), ...
          sum (quick(steps) + base(steps)), sum (total(steps)), qcum(days(end) + 1) - qcum(days(1)), ...
          daily(days(end), :));
end
printf ("%4s %8.1f %8.1f %8.1f %8.1f %8.1f %8.1f %8.1f\n", "all", sum (P), sum (Ep), sum (quick), sum (base), ...
        sum (quick + base), sum (total), qcum(end) - qcum(1));
