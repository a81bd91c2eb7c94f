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

!define MUI_FINISHPAGE_RUN "$INSTDIR\${PROGRAM_EXE}"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; The list of files is written by the build from the staged folder, so the
; uninstaller deletes what the setup program wrote and nothing else.
!macro InstallFile FOLDER NAME SOURCE
    SetOutPath "$INSTDIR${FOLDER}"
    File "/oname=${NAME}" "${SOURCE}"
!macroend
!macro RemoveFile FOLDER NAME
    Delete "$INSTDIR${FOLDER}\${NAME}"
!macroend
!macro RemoveFolder FOLDER
    RMDir "$INSTDIR${FOLDER}"
!macroend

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

    !define MODE_INSTALL
    !include "${FILE_LIST}"
    !undef MODE_INSTALL

    SetOutPath "$INSTDIR"
    WriteUninstaller "$INSTDIR\${UNINSTALLER}"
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
    !define MODE_UNINSTALL
    !include "${FILE_LIST}"
    !undef MODE_UNINSTALL

    Delete "$INSTDIR\${UNINSTALLER}"
    ; Not recursive: a folder that still holds files the user put there stays.
    RMDir "$INSTDIR"
    Delete "${SHORTCUT}"
    DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
