function msg = expect_error (f, id, words)
  % Calls f, which must raise an error with identifier id whose message
  % contains words (if given); returns the message.
  try
    f ();
  catch err
    if (! strcmp (err.identifier, id))
      error ("test:wrongError", "expected error %s, got %s: %s", id, err.identifier, err.message);
    end
    if (nargin > 2 && isempty (strfind (err.message, words)))
      error ("test:wrongMessage", "message of %s lacks '%s': %s", id, words, err.message);
    end
    msg = err.message;
    return;
  end
  error ("test:noError", "expected error %s, but the call returned", id);
end
