# Windows version resource and manifest (filled in by the Windows build work).
function(kiv_windows_resources target)
endfunction()
