; What the setup program (installer.nsi) and the uninstaller
; (uninstaller.nsi) share: the target, the names, the version resource, and
; the check for the program running from the folder.
;
; Both scripts are built by packaging/windows/make-setup, which passes on the
; command line:
;   PRODUCT_NAME, PRODUCT_VERSION, PRODUCT_VERSION_NUMBERS (a.b.c.d),
;   PUBLISHER                 from appearance/ProjectInfo.h
;   FILE_LIST                 an include file of InstallFile/RemoveFile/RemoveFolder
;                             lines, one per file and folder of the staged folder
;   OUT_FILE                  the program to write
; and SIGN_EXE with a certificate (packaging/windows/sign-exe). Each script
; defines DESCRIPTION, its version resource's FileDescription, first.

; A 64-bit program for a 64-bit program: on 32-bit Windows it does not start
; at all rather than install something that cannot run.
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

VIProductVersion "${PRODUCT_VERSION_NUMBERS}"
VIFileVersion "${PRODUCT_VERSION_NUMBERS}"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT_NAME}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${PRODUCT_VERSION}"
VIAddVersionKey /LANG=1033 "FileVersion" "${PRODUCT_VERSION}"
VIAddVersionKey /LANG=1033 "FileDescription" "${DESCRIPTION}"
VIAddVersionKey /LANG=1033 "CompanyName" "${PUBLISHER}"
; The program's own version resource has no LegalCopyright either.
!pragma warning disable 9100

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"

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

!macro RemoveFolder FOLDER
    RMDir "$INSTDIR${FOLDER}"
!macroend
