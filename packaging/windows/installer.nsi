; Setup program for Windows: installs the program for the current user only,
; without elevation, into the user's own programs folder, with a Start-menu
; shortcut, an entry in the list of installed programs and an uninstaller
; (uninstaller.nsi) that removes exactly the files it installed.
;
; Built by packaging/windows/make-setup, which passes on the command line,
; besides the definitions common.nsh names:
;   ESTIMATED_SIZE_KB         the installed size, for the list of programs
;   UNINSTALL_EXE             Uninstall.exe, built from uninstaller.nsi
;
; An upgrade (or a second installation of any version) first runs the earlier
; installation's own uninstaller, which removes exactly the files that version
; installed, so nothing of it is left that the new version does not have.
; Setup and uninstaller both refuse to go on while the program runs from the
; folder: they ask the user to close it, and in silent mode they fail.
;
; Exit codes: 0 installed; 2 the program runs from the folder, nothing
; changed; 3 the folder given with /D= cannot be used, nothing changed; 4 a
; file could not be written (a read-only folder, a full disk): what was
; written is removed again and nothing is registered (no entry in the list
; of programs, no shortcut).
;
; A file in the folder with the name of one of the package's files that the
; package did not put there (a user's own Kiv_Drum_lib.dfu) is never
; overwritten: the setup renames it to "NAME (yours).EXT" first. The
; uninstaller removes a file only when it still has the size the package
; gave it, so a file the user put in its place stays.

!define DESCRIPTION "${PRODUCT_NAME} Setup"
!include "${__FILEDIR__}\common.nsh"

; With a certificate, SIGN_EXE (packaging/windows/sign-exe) signs the setup
; program once written; make-setup signed Uninstall.exe before.
!ifdef SIGN_EXE
!finalize '"${SIGN_EXE}" "%1"' = 0
!endif
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT_NAME}"
; An upgrade offers the folder of the earlier installation.
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"

!define MUI_FINISHPAGE_RUN "$INSTDIR\${PROGRAM_EXE}"
!define MUI_PAGE_CUSTOMFUNCTION_LEAVE CheckChosenFolder
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_LANGUAGE "English"

; Set when a folder or file of the package could not be written.
Var WriteFailed
; One character for each InstallFile line reached, in order: 1 when the
; setup went on to write that file (which may then be there, whole or cut
; short), 0 when it left the path alone. A failed setup removes exactly the
; files marked 1.
Var Written
; 1 once the setup went on to write Uninstall.exe.
Var UninstallerWritten

; The list of files is written by the build from the staged folder, so the
; uninstaller deletes what the setup program wrote and nothing else. SIZE is
; the file's size in the package.
!macro InstallFile FOLDER NAME SOURCE SIZE
    ClearErrors
    SetOutPath "$INSTDIR${FOLDER}"
    ${If} ${Errors}
        StrCpy $WriteFailed 1
    ${EndIf}
    Push "$INSTDIR${FOLDER}\${NAME}"
    Push ${SIZE}
    Call KeepUsersFile
    Pop $0
    ${If} $0 == 1
        ; Marked before the write: a full disk ends the setup inside File.
        StrCpy $Written "$Written1"
        ClearErrors
        File "/oname=${NAME}" "${SOURCE}"
        ${If} ${Errors}
            StrCpy $WriteFailed 1
        ${EndIf}
    ${Else}
        StrCpy $Written "$Written0"
        StrCpy $WriteFailed 1
    ${EndIf}
!macroend
; A failed setup removes the files it went on to write, whatever their size
; (a file cut short by a full disk), in the order of the InstallFile lines;
; $R9 counts them. A user's file at such a path was renamed before; one at a
; path the setup did not reach stays as it is.
!macro RemoveFile FOLDER NAME SIZE
    StrCpy $0 $Written 1 $R9
    IntOp $R9 $R9 + 1
    ${If} $0 == 1
        Delete "$INSTDIR${FOLDER}\${NAME}"
    ${EndIf}
!macroend

!insertmacro DefineFileSize ""
!insertmacro DefineRunningProgramChecks ""

; Before a package file is written at PATH: a file there of another size
; than SIZE (on top of the stack) is the user's, and is renamed to
; "NAME (yours).EXT" (or "(yours 2)" and on, when that is taken). Leaves 1
; when PATH may be written, 0 when the user's file could not be moved.
Function KeepUsersFile
    Exch $1
    Exch
    Exch $0
    Push $2
    Push $3
    Push $4
    Push $5
    ${If} ${FileExists} "$0"
        Push $0
        Call FileSize
        Pop $2
        ${If} $2 != $1
            ${GetParent} "$0" $3
            ${GetBaseName} "$0" $4
            ${GetFileExt} "$0" $5
            ${If} $5 != ""
                StrCpy $5 ".$5"
            ${EndIf}
            StrCpy $2 1
            ${Do}
                ${If} $2 == 1
                    StrCpy $1 "$3\$4 (yours)$5"
                ${Else}
                    StrCpy $1 "$3\$4 (yours $2)$5"
                ${EndIf}
                ${IfNot} ${FileExists} "$1"
                    ${ExitDo}
                ${EndIf}
                IntOp $2 $2 + 1
            ${Loop}
            ClearErrors
            Rename "$0" "$1"
            ${If} ${Errors}
                StrCpy $1 0
            ${Else}
                DetailPrint "Kept your file $0 as $1"
                StrCpy $1 1
            ${EndIf}
        ${Else}
            StrCpy $1 1
        ${EndIf}
    ${Else}
        StrCpy $1 1
    ${EndIf}
    Pop $5
    Pop $4
    Pop $3
    Pop $2
    Pop $0
    Exch $1
FunctionEnd

; Why a folder cannot be installed into (FOLDER on the stack), or "" when it
; can: an absolute path (a drive letter, or \\server\share) that is not a
; drive's or share's root, on a drive that exists, and not a file.
Function FolderProblem
    Exch $0
    Push $1
    Push $2
    StrCpy $1 $0 2
    StrCpy $2 $0 2 1
    ${If} $1 == "\\"
        ; \\server\share\folder: four backslashes, then a name.
        StrCpy $1 $0
        ${Do}
            StrCpy $2 $1 1 -1
            ${If} $2 != "\"
                ${ExitDo}
            ${EndIf}
            StrCpy $1 $1 -1
        ${Loop}
        Push $3
        Push $4
        StrLen $3 $1
        StrCpy $4 0
        ${DoWhile} $3 > 0
            IntOp $3 $3 - 1
            StrCpy $2 $1 1 $3
            ${If} $2 == "\"
                IntOp $4 $4 + 1
            ${EndIf}
        ${Loop}
        ${If} $4 < 4
            StrCpy $0 "it is the root of a network share"
        ${Else}
            StrCpy $0 ""
        ${EndIf}
        Pop $4
        Pop $3
    ${ElseIf} $2 != ":\"
        StrCpy $0 "it is not a full path (such as C:\Programs\KIV)"
    ${Else}
        StrCpy $1 $0 3
        System::Call 'kernel32::GetDriveTypeW(w r1) i .r2'
        StrCpy $1 $0 "" 3
        ${If} $2 <= 1
            StrCpy $0 "there is no drive $1"
        ${ElseIf} $1 == ""
            StrCpy $0 "it is the root of a drive"
        ${ElseIf} ${FileExists} "$0"
        ${AndIfNot} ${FileExists} "$0\*.*"
            StrCpy $0 "it is a file"
        ${Else}
            StrCpy $0 ""
        ${EndIf}
    ${EndIf}
    Pop $2
    Pop $1
    Exch $0
FunctionEnd

; Stops with exit code 3 when FOLDER (on the stack) cannot be installed into.
Function RefuseUnusableFolder
    Exch $0
    Push $1
    Push $0
    Call FolderProblem
    Pop $1
    ${If} $1 != ""
        MessageBox MB_OK|MB_ICONSTOP "The folder $0 cannot be used: $1." /SD IDOK
        SetErrorLevel 3
        Quit
    ${EndIf}
    Pop $1
    Pop $0
FunctionEnd

; The folder chosen on the folder page.
Function CheckChosenFolder
    Push $0
    Push $INSTDIR
    Call FolderProblem
    Pop $0
    ${If} $0 != ""
        MessageBox MB_OK|MB_ICONEXCLAMATION "The folder $INSTDIR cannot be used: $0." /SD IDOK
        Pop $0
        Abort
    ${EndIf}
    Pop $0
FunctionEnd

; NSIS drops a /D= folder it cannot use and installs into the default one;
; this reads the command line as it was given. /D= is the last option and
; takes the rest of the line.
Function RefuseUnusableFolderOption
    Push $0
    Push $1
    Push $2
    Push $3
    System::Call 'kernel32::GetCommandLineW() t .r0'
    StrLen $2 $0
    StrCpy $1 0
    ${DoWhile} $1 < $2
        StrCpy $3 $0 4 $1
        ${If} $3 S== " /D="
            IntOp $1 $1 + 4
            StrCpy $0 $0 "" $1
            Push $0
            Call RefuseUnusableFolder
            ${ExitDo}
        ${EndIf}
        IntOp $1 $1 + 1
    ${Loop}
    Pop $3
    Pop $2
    Pop $1
    Pop $0
FunctionEnd

; Removes what the setup wrote: the files it went on to write, Uninstall.exe,
; and the folders when empty. Shows why, and ends with exit code 4.
Function RollBack
    SetOutPath "$TEMP"
    StrCpy $R9 0
    !define MODE_UNINSTALL
    !include "${FILE_LIST}"
    !undef MODE_UNINSTALL
    ${If} $UninstallerWritten == 1
        Delete "$INSTDIR\${UNINSTALLER}"
    ${EndIf}
    RMDir "$INSTDIR"
    MessageBox MB_OK|MB_ICONSTOP \
        "Some files could not be written to $INSTDIR, so nothing was installed.$\r$\n$\r$\nFree some disk space, or choose a folder of your own, then run the setup again." \
        /SD IDOK
    SetErrorLevel 4
FunctionEnd

Function .onInit
    SetShellVarContext current
    Call RefuseUnusableFolderOption
FunctionEnd

; A write that fails for lack of room (or Abort in NSIS's box after a file
; could not be opened) ends the setup inside File; NSIS then calls this.
; Quit, which the refusals use, does not.
Function .onInstFailed
    Call RollBack
FunctionEnd

Section "Install"
    ; The earlier installation, if any, and the folder chosen now: neither may
    ; be in use while files are replaced and removed.
    ReadRegStr $R0 HKCU "${UNINSTALL_KEY}" "InstallLocation"
    Push $R0
    Call WaitUntilClosed
    Push $INSTDIR
    Call WaitUntilClosed

    ; The earlier version's own uninstaller removes what that version
    ; installed and leaves the user's files. Run in place (_?=) it waits, and
    ; cannot remove itself: that is done here.
    ${If} $R0 != ""
    ${AndIf} ${FileExists} "$R0\${UNINSTALLER}"
        DetailPrint "Removing the earlier installation in $R0"
        ClearErrors
        ExecWait '"$R0\${UNINSTALLER}" /S _?=$R0' $R1
        ${If} ${Errors}
        ${OrIf} $R1 != 0
            MessageBox MB_OK|MB_ICONSTOP "The earlier installation in $R0 could not be removed." /SD IDOK
            SetErrorLevel 2
            Quit
        ${EndIf}
        Delete "$R0\${UNINSTALLER}"
        RMDir "$R0"
    ${EndIf}

    StrCpy $WriteFailed 0
    StrCpy $Written ""
    StrCpy $UninstallerWritten 0
    !define MODE_INSTALL
    !include "${FILE_LIST}"
    !undef MODE_INSTALL

    SetOutPath "$INSTDIR"
    ${If} $WriteFailed == 0
        StrCpy $UninstallerWritten 1
        ClearErrors
        File "/oname=${UNINSTALLER}" "${UNINSTALL_EXE}"
        ${If} ${Errors}
            StrCpy $WriteFailed 1
        ${EndIf}
    ${EndIf}
    ; A broken installation is never registered: what was written goes again.
    ${If} $WriteFailed != 0
        Call RollBack
        Quit
    ${EndIf}
    CreateShortCut "${SHORTCUT}" "$INSTDIR\${PROGRAM_EXE}" "" "" 0 SW_SHOWNORMAL "" "${PRODUCT_NAME}"

    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT_NAME}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${PRODUCT_VERSION}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
    WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" ${ESTIMATED_SIZE_KB}
SectionEnd
