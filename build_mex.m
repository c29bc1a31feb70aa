function build_mex(outdir, varargin)
% BUILD_MEX  Builds the MEX files kelvora, ombrith, varnhal and ensemble
% with this host's own mex command, into one folder with their help files
% and the measures of fit (nse, kge, log_nse).
%
%   build_mex            into the folder 'mex' of the current folder
%   build_mex(OUTDIR)    into OUTDIR (made if it does not exist)
%   build_mex(OUTDIR, OPTION, ...)  passes the options on to mex, for
%                        example '-v', or '-L.', '-lmsvcrt_math'
%   build_mex(OUTDIR, 'math', 'exact', ...)  with our own correctly rounded
%                        exp and pow (maths/) in place of the C library's:
%                        the same bits on every platform and compiler
%                        ('math', 'libm', the default: the C library's)
%
%   Then addpath(OUTDIR), and for example: help kelvora
%
%   In MATLAB it uses the C++ compiler selected with "mex -setup C++":
%   MinGW-w64 or Microsoft Visual C++ on Windows, gcc on Linux, clang
%   (Xcode) on macOS. In GNU Octave, mex is mkoctfile --mex. Each compiler
%   gets the flags that keep every floating-point operation rounded on its
%   own, in the written order: no contraction into fused multiply-add and
%   no fast-math (gcc and clang: -ffp-contract=off -fno-fast-math; Visual
%   C++: /fp:precise without /fp:fast, /fp:contract or an /arch that has
%   fused multiply-add), so the results are the bits of every other build
%   that calls the same exp and pow (those of the platform's C library).
%   The sources of each kernel, and of our own exp and pow, are those of
%   mex_sources.mk, beside this file.

  top = fileparts(mfilename('fullpath'));
  if (nargin < 1 || isempty(outdir))
    outdir = fullfile(pwd, 'mex');
  end
  if (isa(outdir, 'string'))
    outdir = char(outdir);
  end
  if (~ischar(outdir) || size(outdir, 1) ~= 1)
    error('build_mex:outdir', 'build_mex: OUTDIR must be a folder name (a character row)');
  end
  if (~is_absolute(outdir))
    outdir = fullfile(pwd, outdir);
  end
  lists = read_lists(fullfile(top, 'mex_sources.mk'));
  [exact, varargin] = math_option(varargin);
  math_sources = {};
  math_flags = {};
  if (exact)
    math_sources = cellfun(@(s) fullfile(top, s), lists.MATHS_SOURCES, 'UniformOutput', false);
    math_flags = lists.MATHS_FLAGS;
  end
  octave = exist('OCTAVE_VERSION', 'builtin') ~= 0;
  if (octave)
    % Octave's mex and copyfile hand the names to a shell inside double
    % quotes, where these characters would be read as shell syntax.
    check_shell_safe(top, 'the source folder');
    check_shell_safe(outdir, 'OUTDIR');
  end
  if (~exist(outdir, 'dir'))
    [ok, msg] = mkdir(outdir);
    if (~ok)
      error('build_mex:outdir', 'build_mex: cannot make the folder %s: %s', outdir, msg);
    end
  end

  if (octave)
    % mkoctfile takes its compiler flags from the environment: the flags of
    % the CMake build, in place of mkoctfile's defaults.
    saved = getenv('CXXFLAGS');
    restore = onCleanup(@() restore_env('CXXFLAGS', saved));
    setenv('CXXFLAGS', strjoin([lists.MEX_CXXFLAGS, lists.KERNELS_FP_FLAGS], ' '));
    % mkoctfile splits an output name with a space: each MEX file is made
    % under its bare name, in OUTDIR as the current folder.
    here = pwd;
    back = onCleanup(@() cd(here));
    cd(outdir);
    api = {};
    flags = {};
  else
    % The interface version 7.0 (32-bit counts), as in our other binaries.
    api = {'-compatibleArrayDims'};
    flags = matlab_flags(lists);
  end

  for i = 1:numel(lists.MEX_KERNELS)
    kernel = lists.MEX_KERNELS{i};
    sources = cellfun(@(s) fullfile(top, s), lists.([kernel '_SOURCES']), 'UniformOutput', false);
    sources = [sources, math_sources];
    if (octave)
      mex(varargin{:}, math_flags{:}, '-o', [kernel '.' mexext], sources{:});
    else
      % Our flags after the caller's options, so that they hold.
      mex(api{:}, varargin{:}, flags{:}, math_flags{:}, '-outdir', outdir, '-output', kernel, sources{:});
    end
    copyfile(fullfile(top, kernel, [kernel '.m']), fullfile(outdir, [kernel '.m']));
  end
  copy_m_files(top, outdir, lists);
  maths = {'the C library''s exp and pow', 'our own correctly rounded exp and pow'};
  fprintf('The MEX files %s (with %s) and their help files are in %s: addpath(''%s'')\n', ...
           strjoin(lists.MEX_KERNELS, ', '), maths{exact + 1}, outdir, outdir);
end

function [exact, rest] = math_option(options)
  % The 'math' option and its value ('libm' or 'exact') taken out of the
  % options for mex.
  exact = false;
  rest = {};
  i = 1;
  while (i <= numel(options))
    o = options{i};
    if (isa(o, 'string'))
      o = char(o);
    end
    if (ischar(o) && strcmpi(o, 'math'))
      value = '';
      if (i < numel(options))
        value = options{i + 1};
        if (isa(value, 'string'))
          value = char(value);
        end
      end
      if (~ischar(value) || ~any(strcmpi(value, {'libm', 'exact'})))
        error('build_mex:math', ['build_mex: ''math'' takes ''libm'' (the C library''s exp and pow, the ' ...
               'default) or ''exact'' (our own correctly rounded ones)']);
      end
      exact = strcmpi(value, 'exact');
      i = i + 2;
    else
      rest{end + 1} = options{i};
      i = i + 1;
    end
  end
end

function copy_m_files(top, outdir, lists)
  % The functions that go beside the MEX files, those of a private folder
  % into OUTDIR's own.
  if (~isfield(lists, 'MEX_M_FILES'))
    return;
  end
  for i = 1:numel(lists.MEX_M_FILES)
    file = lists.MEX_M_FILES{i};
    [folder, name, ext] = fileparts(file);
    [~, parent] = fileparts(folder);
    to = outdir;
    if (strcmp(parent, 'private'))
      to = fullfile(outdir, 'private');
      if (~exist(to, 'dir'))
        mkdir(to);
      end
    end
    copyfile(fullfile(top, file), fullfile(to, [name ext]));
  end
end

function flags = matlab_flags(lists)
  % The options of MATLAB's mex for the selected C++ compiler.
  cc = mex.getCompilerConfigurations('C++', 'Selected');
  if (isempty(cc))
    error('build_mex:compiler', 'build_mex: no C++ compiler is selected for mex: run "mex -setup C++" first');
  end
  cc = cc(1);
  names = lower([cc.ShortName ' ' cc.Name ' ' cc.Manufacturer]);
  if (ispc && ~isempty(regexp(names, 'mingw', 'once')))
    family = 'gcc';
  elseif (ispc && ~isempty(regexp(names, 'microsoft|msvc|visual c', 'once')))
    family = 'msvc';
  elseif (ismac && ~isempty(regexp(names, 'clang|apple|xcode', 'once')))
    family = 'gcc';
  elseif (isunix && ~ismac && ~isempty(regexp(names, 'gnu|g\+\+|gcc', 'once')))
    family = 'gcc';
  else
    % Other compilers (Intel's, for one) contract or reorder by default.
    error('build_mex:compiler', ['build_mex: the selected compiler, %s, is not one this build knows ' ...
           'the floating-point flags of; select MinGW-w64 or Microsoft Visual C++ (Windows), gcc (Linux) ' ...
           'or clang (macOS) with "mex -setup C++"'], cc.Name);
  end

  if (strcmp(family, 'gcc'))
    % Also after the optimisation flags, which come last on the command
    % line, so that nothing in the compiler's configuration undoes them.
    fp = strjoin(lists.KERNELS_FP_FLAGS, ' ');
    flags = {['CXXFLAGS=$CXXFLAGS ' strjoin([lists.MEX_CXXFLAGS, lists.KERNELS_FP_FLAGS], ' ')], ...
             ['CXXOPTIMFLAGS=$CXXOPTIMFLAGS ' fp]};
  else
    % Visual C++: the configuration's own flags without any that allow
    % contraction or reordering (/fp:fast, /fp:contract) or that target
    % an instruction set with fused multiply-add (/arch:AVX2, /arch:AVX512),
    % then /fp:precise. x64 code without an /arch option has no fused
    % multiply-add instruction.
    compile = msvc_precise(cc.Details.CompilerFlags);
    optim = msvc_precise(cc.Details.OptimizationFlags);
    flags = {['COMPFLAGS=' compile ' /std:c++17 /fp:precise'], ['OPTIMFLAGS=' optim ' /fp:precise']};
  end
end

function flags = msvc_precise(flags)
  flags = regexprep(flags, '[/-](fp:fast|fp:contract|arch:\w+)\S*', '');
  flags = strtrim(regexprep(flags, '\s+', ' '));
end

function lists = read_lists(file)
  % The "NAME = words" lines of mex_sources.mk, as a struct of cell rows.
  text = fileread(file);
  lines = regexp(text, '\r?\n', 'split');
  lists = struct();
  for i = 1:numel(lines)
    tok = regexp(lines{i}, '^([A-Za-z_]\w*)\s*=(.*)$', 'tokens', 'once');
    if (~isempty(tok))
      lists.(tok{1}) = regexp(tok{2}, '\S+', 'match');
    end
  end
  for name = {'MEX_KERNELS', 'MEX_CXXFLAGS', 'KERNELS_FP_FLAGS', 'MATHS_SOURCES', 'MATHS_FLAGS'}
    if (~isfield(lists, name{1}))
      error('build_mex:sources', 'build_mex: %s has no %s line', file, name{1});
    end
  end
end

function yes = is_absolute(name)
  yes = ~isempty(regexp(name, '^([\\/]|[A-Za-z]:[\\/])', 'once'));
end

function check_shell_safe(name, role)
  bad = '"$`';
  if (~ispc)
    bad = [bad '\'];
  end
  if (any(ismember(name, [bad char(10) char(13)])))
    error('build_mex:path', ['build_mex: %s, %s, has one of the characters %s or a line break, ' ...
           'which Octave''s mex would pass to the shell: use a folder without them'], role, name, bad);
  end
end

function restore_env(name, value)
  if (isempty(value) && exist('unsetenv', 'builtin'))
    unsetenv(name);
  else
    setenv(name, value);
  end
end
