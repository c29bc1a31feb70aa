function b = bits_nan_alike (x)
  % bits (x) with every NaN made one: where NaNs meet, or an invalid
  % operation makes one, IEEE 754 leaves open which NaN the result is, and
  % the lanes of several members may keep another sign than a single call.
  x = double (x(:));
  x(isnan (x)) = NaN;
  b = typecast (x, "uint64");
end
