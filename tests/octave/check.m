function check (cond, varargin)
  % Fails the test with a formatted message unless cond holds.
  if (! cond)
    error ("test:failed", varargin{:});
  end
end
