function [forcing, P, Ep] = synthetic_catchment (years, seed)
  % A synthetic daily climate for the demo: a seasonal evaporation demand,
  % storms that cluster in wet spells, and dry spells between them.
  % Returns the N x 5 forcing of kelvora (demand, then precipitation of the
  % four sub-steps), and the daily precipitation P and demand Ep (mm/day).
  % The generator is our own, so that every host draws the same series.
  n = 365 * years;
  state = seed;
  function u = uniform ()
    state = mod (1664525 * state + 1013904223, 2^32);   % exact in doubles
    u = (state + 0.5) / 2^32;
  end

  doy = mod ((0:n-1)', 365);
  Ep = 0.4 + 2.8 * (1 - cos (2 * pi * (doy - 20) / 365)) / 2;   % mm/day
  P = zeros (n, 1);
  sub = zeros (n, 4);
  wet = false;
  for d = 1:n
    % Wet spells persist; more storms in the cool season.
    season = 0.5 + 0.5 * cos (2 * pi * (doy(d) - 10) / 365);
    p_wet = wet * 0.62 + (! wet) * (0.18 + 0.14 * season);
    wet = uniform () < p_wet;
    if (wet)
      amount = -log (uniform ()) * (4 + 6 * season);            % exponential depth, mm
      if (uniform () < 0.04)
        amount = amount * 6;                                    % the odd big storm
      end
      % A storm falls mostly in one or two sub-steps.
      w = [uniform() uniform() uniform() uniform()] .^ 3;
      sub(d, :) = amount * w / sum (w);
      P(d) = sum (sub(d, :));
    end
  end
  forcing = [Ep, sub];
end
