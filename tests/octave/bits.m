function b = bits (x)
  % The IEEE bit patterns of x, for bit-for-bit comparisons (NaN included).
  b = typecast (double (x(:)), "uint64");
end
