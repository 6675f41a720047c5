function make_blocks(outdir)
%MAKE_BLOCKS Build every block of the library as a MEX S-function with the platform's mex.
%   MAKE_BLOCKS builds each block source blocks/<subsystem>/<Name>.cpp into the S-function
%   <Name>.<mexext> in the folder mex/ next to this file.
%   MAKE_BLOCKS(OUTDIR) writes the S-functions into OUTDIR instead.
%
%   One mex call per block, with the block frame's folder on the include path. The platform
%   supplies simstruc.h, mex.h and the S-function glue itself; the stand-in host's headers are
%   never used. The sources are C++20.

root = fileparts(mfilename('fullpath'));
if nargin < 1
    outdir = fullfile(root, 'mex');
end
if ~exist(outdir, 'dir')
    mkdir(outdir);
end
frame = fullfile(root, 'frame');
if ispc
    standard = 'COMPFLAGS=$COMPFLAGS /std:c++20';
else
    standard = 'CXXFLAGS=$CXXFLAGS -std=c++20';
end

sources = dir(fullfile(root, 'blocks', '**', '*.cpp'));
if isempty(sources)
    error('make_blocks:noSources', 'No block sources under %s.', fullfile(root, 'blocks'));
end
for k = 1:numel(sources)
    source = fullfile(sources(k).folder, sources(k).name);
    fprintf('Building %s\n', source);
    mex('-R2017b', standard, ['-I' frame], '-outdir', outdir, source);
end
fprintf('Built %d S-functions into %s\n', numel(sources), outdir);
end
