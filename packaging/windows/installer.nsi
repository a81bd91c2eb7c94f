; Setup program for Windows: installs the program for the current user only,
; without elevation, into the user's own programs folder, with a Start-menu
; shortcut, an entry in the list of installed programs and an uninstaller
; that removes exactly the files it installed.
;
; Built by packaging/windows/package, which passes on the command line:
;   PRODUCT_NAME, PRODUCT_VERSION, PRODUCT_VERSION_NUMBERS (a.b.c.d),
;   PUBLISHER                 from appearance/ProjectInfo.h
;   FILE_LIST                 an include file of InstallFile/RemoveFile/RemoveFolder
;                             lines, one per file and folder of the staged folder
;                             (packaging/windows/make-setup writes it)
;
; An upgrade (or a second installation of any version) first runs the earlier
; installation's own uninstaller, which removes exactly the files that version
; installed, so nothing of it is left that the new version does not have.
; Setup and uninstaller both refuse to go on while the program runs from the
; folder: they ask the user to close it, and in silent mode they fail.
;
; Exit codes: 0 installed (or removed); 2 the program runs from the folder,
; nothing changed; 3 the folder given with /D= cannot be used, nothing
; changed; 4 a file could not be written: what was written is removed again
; and nothing is registered (no entry in the list of programs, no shortcut).
;
; A file in the folder with the name of one of the package's files that the
; package did not put there (a user's own Kiv_Drum_lib.dfu) is never
; overwritten: the setup renames it to "NAME (yours).EXT" first. The
; uninstaller removes a file only when it still has the size the package
; gave it, so a file the user put in its place stays.
;   ESTIMATED_SIZE_KB         the installed size, for the list of programs
;   OUT_FILE                  the setup program to write

; A 64-bit setup program for a 64-bit program: on 32-bit Windows it does not
; start at all rather than install something that cannot run.
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

!define PROGRAM_EXE "KivRivuInstaller.exe"
!define UNINSTALLER "Uninstall.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\KivRivuInstaller"
!define SHORTCUT "$SMPROGRAMS\${PRODUCT_NAME}.lnk"

Name "${PRODUCT_NAME} ${PRODUCT_VERSION}"
OutFile "${OUT_FILE}"

; With a certificate, SIGN_EXE (packaging/windows/sign-exe) signs the
; uninstaller before it is packed in and the setup program once written.
!ifdef SIGN_EXE
!uninstfinalize '"${SIGN_EXE}" "%1"' = 0
!finalize '"${SIGN_EXE}" "%1"' = 0
!endif
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT_NAME}"
; An upgrade offers the folder of the earlier installation.
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"

VIProductVersion "${PRODUCT_VERSION_NUMBERS}"
VIFileVersion "${PRODUCT_VERSION_NUMBERS}"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT_NAME}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${PRODUCT_VERSION}"
VIAddVersionKey /LANG=1033 "FileVersion" "${PRODUCT_VERSION}"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT_NAME} Setup"
VIAddVersionKey /LANG=1033 "CompanyName" "${PUBLISHER}"
; The program's own version resource has no LegalCopyright either.
!pragma warning disable 9100

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"

!define MUI_FINISHPAGE_RUN "$INSTDIR\${PROGRAM_EXE}"
!define MUI_PAGE_CUSTOMFUNCTION_LEAVE CheckChosenFolder
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; Set when a folder or file of the package could not be written.
Var WriteFailed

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
        ClearErrors
        File "/oname=${NAME}" "${SOURCE}"
        ${If} ${Errors}
            StrCpy $WriteFailed 1
        ${EndIf}
    ${Else}
        StrCpy $WriteFailed 1
    ${EndIf}
!macroend
; The uninstaller removes a file only with the package's size; a failed setup
; removes what it wrote, whatever its size (a file cut short by a full disk):
; the user's file of that name was renamed before.
!macro RemoveFile FOLDER NAME SIZE
    !if "${UN}" == "un."
        Push "$INSTDIR${FOLDER}\${NAME}"
        Push ${SIZE}
        Call un.DeleteIfPackaged
    !else
        Delete "$INSTDIR${FOLDER}\${NAME}"
    !endif
!macroend
!macro RemoveFolder FOLDER
    RMDir "$INSTDIR${FOLDER}"
!macroend

; The size of a file (PATH on the stack), or -1 when it cannot be read.
!macro DefineFileSize PREFIX
    Function ${PREFIX}FileSize
        Exch $0
        Push $1
        ClearErrors
        FileOpen $1 "$0" r
        ${If} ${Errors}
            StrCpy $0 -1
        ${Else}
            FileSeek $1 0 END $0
            FileClose $1
        ${EndIf}
        Pop $1
        Exch $0
    FunctionEnd
!macroend
!insertmacro DefineFileSize ""
!insertmacro DefineFileSize "un."

; Deletes PATH when it has SIZE (on top of the stack): the package's file
; and not one the user put in its place.
Function un.DeleteIfPackaged
    Exch $1
    Exch
    Exch $0
    Push $2
    Push $0
    Call un.FileSize
    Pop $2
    ${If} $2 == $1
        Delete "$0"
    ${EndIf}
    Pop $2
    Pop $0
    Pop $1
FunctionEnd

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

; Whether a file is a running program: Windows lets no one open a running
; program's file for writing, whoever started it, so this needs no rights
; beyond the user's own and sees every copy started from that file.
; PATH in, "1" or "0" out on the stack.
!macro DefineRunningProgramChecks PREFIX
    Function ${PREFIX}FileInUse
        Exch $0
        ${If} ${FileExists} "$0"
            ClearErrors
            FileOpen $0 "$0" a
            ${If} ${Errors}
                StrCpy $0 1
            ${Else}
                FileClose $0
                StrCpy $0 0
            ${EndIf}
        ${Else}
            StrCpy $0 0
        ${EndIf}
        Exch $0
    FunctionEnd

    ; Until neither the program nor a dfu-util.exe it started runs from
    ; FOLDER (on the stack), asks the user to close the program. Cancel, and
    ; silent mode, end the setup or uninstallation there with exit code 2,
    ; before anything was changed.
    Function ${PREFIX}WaitUntilClosed
        Exch $0
        Push $1
        ${If} $0 != ""
            ${Do}
                Push "$0\${PROGRAM_EXE}"
                Call ${PREFIX}FileInUse
                Pop $1
                ${If} $1 == 0
                    Push "$0\dfu-util.exe"
                    Call ${PREFIX}FileInUse
                    Pop $1
                ${EndIf}
                ${If} $1 == 0
                    ${ExitDo}
                ${EndIf}
                MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION \
                    "${PRODUCT_NAME} is running from $0.$\r$\n$\r$\nClose it, then click Retry." \
                    /SD IDCANCEL IDRETRY retry
                SetErrorLevel 2
                Quit
                retry:
            ${Loop}
        ${EndIf}
        Pop $1
        Pop $0
    FunctionEnd
!macroend
!insertmacro DefineRunningProgramChecks ""
!insertmacro DefineRunningProgramChecks "un."

Function .onInit
    SetShellVarContext current
    Call RefuseUnusableFolderOption
FunctionEnd

Function un.onInit
    SetShellVarContext current
    Push $INSTDIR
    Call un.WaitUntilClosed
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
    !define MODE_INSTALL
    !include "${FILE_LIST}"
    !undef MODE_INSTALL

    SetOutPath "$INSTDIR"
    ${If} $WriteFailed == 0
        ClearErrors
        WriteUninstaller "$INSTDIR\${UNINSTALLER}"
        ${If} ${Errors}
            StrCpy $WriteFailed 1
        ${EndIf}
    ${EndIf}
    ; A broken installation is never registered: what was written goes again.
    ${If} $WriteFailed != 0
        SetOutPath "$TEMP"
        !define UN ""
        !define MODE_UNINSTALL
        !include "${FILE_LIST}"
        !undef MODE_UNINSTALL
        !undef UN
        Delete "$INSTDIR\${UNINSTALLER}"
        RMDir "$INSTDIR"
        MessageBox MB_OK|MB_ICONSTOP "Some files could not be written to $INSTDIR. Nothing was installed." /SD IDOK
        SetErrorLevel 4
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

Section "Uninstall"
    !define UN "un."
    !define MODE_UNINSTALL
    !include "${FILE_LIST}"
    !undef MODE_UNINSTALL
    !undef UN

    Delete "$INSTDIR\${UNINSTALLER}"
    ; Not recursive: a folder that still holds files the user put there stays.
    RMDir "$INSTDIR"
    Delete "${SHORTCUT}"
    DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
