function e = as_members(e, sim, obs)
  % One value a member (a row of them), laid out as SIM holds its members:
  % a row for members in columns, a column for members in rows.
  if (size(sim, 1) ~= numel(obs))
    e = e(:);
  end
end
