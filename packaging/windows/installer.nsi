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
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT_NAME}"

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

Function .onInit
    SetShellVarContext current
FunctionEnd

Function un.onInit
    SetShellVarContext current
FunctionEnd

Section "Install"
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
