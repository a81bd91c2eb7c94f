; The uninstaller, Uninstall.exe, that the setup program (installer.nsi)
; puts into the installation folder. Built by packaging/windows/make-setup
; before the setup program; the definitions it gets are in common.nsh.
;
; An NSIS uninstaller started as it is ("Uninstall.exe /S", the
; QuietUninstallString) copies itself to %TEMP%\~nsuX.tmp, starts the copy
; and ends at once with exit code 0, before any of its script runs: its
; caller never learns the result, and the empty ~nsuX.tmp stays. So
; Uninstall.exe is an ordinary NSIS program instead, which carries the NSIS
; uninstaller (this script's uninstall section) and, before any window:
;   - writes it into its own temporary folder ($PLUGINSDIR) and runs it in
;     place (_?=FOLDER, so it does not copy itself), with /S when
;     Uninstall.exe got /S, and waits for it;
;   - ends with its exit code: 0 removed; 1 cancelled by the user; 2 the
;     program runs from the folder, nothing changed; 4 the uninstaller
;     could not be written to or started from %TEMP%, nothing changed;
;   - after a removal, leaves a hidden cmd.exe behind that deletes
;     Uninstall.exe once it has ended, and the folder when that is empty.
; NSIS removes $PLUGINSDIR as Uninstall.exe ends, so nothing stays in %TEMP%.
;
; Run with _?=FOLDER at the end of its command line, as an NSIS uninstaller
; is run in place (a later setup program removing this version does so), it
; removes the installation in FOLDER and leaves Uninstall.exe to its caller.

!define DESCRIPTION "${PRODUCT_NAME} Uninstall"
!include "${__FILEDIR__}\common.nsh"

; With a certificate, the uninstaller inside and Uninstall.exe are signed.
!ifdef SIGN_EXE
!uninstfinalize '"${SIGN_EXE}" "%1"' = 0
!finalize '"${SIGN_EXE}" "%1"' = 0
!endif

; The boxes of Uninstall.exe itself carry the uninstaller's caption.
Caption "$(^Name) Uninstall"
!define MUI_ICON "${NSISDIR}\Contrib\Graphics\Icons\modern-uninstall.ico"
!define MUI_UNICON "${NSISDIR}\Contrib\Graphics\Icons\modern-uninstall.ico"
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; The folder after the last " _?=" of the command line, or "" without one.
Function InPlaceFolder
    Push $0
    Push $1
    Push $2
    System::Call 'kernel32::GetCommandLineW() t .r0'
    StrLen $1 $0
    ${Do}
        IntOp $1 $1 - 1
        ${If} $1 < 0
            StrCpy $0 ""
            ${ExitDo}
        ${EndIf}
        StrCpy $2 $0 4 $1
        ${If} $2 S== " _?="
            IntOp $1 $1 + 4
            StrCpy $0 $0 "" $1
            ${ExitDo}
        ${EndIf}
    ${Loop}
    Pop $2
    Pop $1
    Exch $0
FunctionEnd

Function .onInit
    Call InPlaceFolder
    Pop $R0
    ${If} $R0 == ""
        StrCpy $INSTDIR $EXEDIR
    ${Else}
        StrCpy $INSTDIR $R0
    ${EndIf}

    ; Neither this program nor the uninstaller keeps the folders it is to
    ; remove open as its working folder.
    InitPluginsDir
    SetOutPath "$TEMP"
    StrCpy $R1 "$PLUGINSDIR\${UNINSTALLER}"
    ClearErrors
    WriteUninstaller "$R1"
    ${IfNot} ${Errors}
        StrCpy $R2 ""
        ${If} ${Silent}
            StrCpy $R2 "/S"
        ${EndIf}
        ExecWait '"$R1" $R2 _?=$INSTDIR' $R3
    ${EndIf}
    ${If} ${Errors}
        MessageBox MB_OK|MB_ICONSTOP \
            "The uninstaller could not be written to or started from $TEMP, so nothing was removed.$\r$\n$\r$\nFree some disk space, then run it again." \
            /SD IDOK
        SetErrorLevel 4
        Quit
    ${EndIf}
    SetErrorLevel $R3

    ; Its file goes now, so that NSIS can remove $PLUGINSDIR; Windows may
    ; hold a program's file for a moment after the program ended.
    ${For} $R2 1 50
        Delete "$R1"
        ${IfNot} ${FileExists} "$R1"
            ${Break}
        ${EndIf}
        Sleep 100
    ${Next}

    ; A running program's file cannot be deleted: cmd.exe tries at once,
    ; then every second (ping's pause) for 30 s, with the paths in its
    ; environment so that no character of them is read as its syntax.
    ${If} $R3 == 0
    ${AndIf} $R0 == ""
        System::Call 'kernel32::SetEnvironmentVariableW(w "KIV_UNINSTALLER", w "$EXEPATH")'
        System::Call 'kernel32::SetEnvironmentVariableW(w "KIV_FOLDER", w "$INSTDIR")'
        ExecShell "" "$SYSDIR\cmd.exe" '/d /v:on /c for /l %i in (1,1,30) do (if exist "!KIV_UNINSTALLER!" (del /f /q "!KIV_UNINSTALLER!" >nul 2>&1 & rmdir "!KIV_FOLDER!" >nul 2>&1 & if exist "!KIV_UNINSTALLER!" "$SYSDIR\ping.exe" -n 2 127.0.0.1 >nul ) )' SW_HIDE
    ${EndIf}
    Quit
FunctionEnd

; .onInit always quits: the program never shows a window of its own.
Section
SectionEnd

!insertmacro DefineFileSize "un."
!insertmacro DefineRunningProgramChecks "un."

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

; The uninstaller removes a file only with the package's size.
!macro RemoveFile FOLDER NAME SIZE
    Push "$INSTDIR${FOLDER}\${NAME}"
    Push ${SIZE}
    Call un.DeleteIfPackaged
!macroend

Function un.onInit
    SetShellVarContext current
    Push $INSTDIR
    Call un.WaitUntilClosed
FunctionEnd

Section "Uninstall"
    !define MODE_UNINSTALL
    !include "${FILE_LIST}"
    !undef MODE_UNINSTALL

    ; Run in place, the uninstaller cannot delete the Uninstall.exe that
    ; started it: that one, or the setup program that ran it, does.
    Delete "$INSTDIR\${UNINSTALLER}"
    ; Not recursive: a folder that still holds files the user put there stays.
    RMDir "$INSTDIR"
    Delete "${SHORTCUT}"
    DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
