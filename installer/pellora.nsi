; Per-user setup program for Pellora Desktop, one per build environment.
;
;   makensis -DENVIRONMENT=demo|staging|production -DVERSION=1.0.21 -DEXE_DIR=<folder of Pellora.exe>
;            -DOUTFILE=<setup exe> -DICON=<pellora.ico> pellora.nsi
;
; Installs without elevation into the user's programs folder, writes the records the
; program's installed-copy check reads, and ends a running instance before replacing it.
; "Uninstall Pellora.exe" takes all of that away again and keeps the user's data unless
; asked (/REMOVEDATA when silent).

Unicode true
Target amd64-unicode
RequestExecutionLevel user
ManifestDPIAware true
SetCompressor /SOLID lzma
; A file that cannot be written aborts the install (also when silent) instead of being skipped.
AllowSkipFiles off

!ifndef ENVIRONMENT | VERSION | EXE_DIR | OUTFILE | ICON
  !error "define ENVIRONMENT, VERSION, EXE_DIR, OUTFILE and ICON"
!endif

!if "${ENVIRONMENT}" == "demo"
  !define SUFFIX ""
  !define TITLE "Pellora"
!else if "${ENVIRONMENT}" == "staging"
  !define SUFFIX "-staging"
  !define TITLE "Pellora STAGING"
!else if "${ENVIRONMENT}" == "production"
  !define SUFFIX "-production"
  !define TITLE "Pellora Production"
!else
  !error "ENVIRONMENT must be demo, staging or production"
!endif

; The names the program itself uses for this environment.
!define PUBLISHER "Tallwyn"
!define APP_KEY "Software\Tallwyn\Pellora${SUFFIX}"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\TallwynPellora${SUFFIX}"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define RUN_VALUE "Tallwyn.Pellora${SUFFIX}"
!define WINDOW_CLASS "TallwynPelloraWindow${SUFFIX}"
!define APP_USER_MODEL_ID "Tallwyn.Pellora${SUFFIX}"
!define DATA_FOLDER "Tallwyn\Pellora${SUFFIX}"
!define PROGRAM_FOLDER "Tallwyn\Pellora${SUFFIX}"
!define UNINSTALLER "Uninstall Pellora.exe"
!define SHORTCUT "$SMPROGRAMS\${TITLE}.lnk"
!define WM_APP_QUIT 0x8003
!define SYNCHRONIZE 0x00100000
; How long a running instance gets to close its reader and exit.
!define QUIT_WAIT_MS 15000

!include LogicLib.nsh
!include FileFunc.nsh
!include MUI2.nsh
!include Win\COM.nsh
!include Win\Propkey.nsh

Name "${TITLE}"
OutFile "${OUTFILE}"
BrandingText "${PUBLISHER}"
ShowInstDetails nevershow
ShowUninstDetails nevershow

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductName" "Pellora Desktop"
VIAddVersionKey /LANG=1033 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1033 "FileDescription" "${TITLE} Setup"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}.0"
VIAddVersionKey /LANG=1033 "LegalCopyright" "Copyright ${PUBLISHER}"

Var previousDir     ; the folder of an earlier install, from its record

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING

!define MUI_WELCOMEPAGE_TEXT "Setup will install ${TITLE} ${VERSION} for you (no administrator rights needed).$\r$\n$\r$\nIf ${TITLE} is running, setup closes it first. Your settings, log and saved sign-in are kept.$\r$\n$\r$\nClick Next to continue."
!insertmacro MUI_PAGE_WELCOME
!define MUI_PAGE_CUSTOMFUNCTION_PRE skipFolderOnUpgrade
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN "$INSTDIR\Pellora.exe"
!insertmacro MUI_PAGE_FINISH

!define MUI_COMPONENTSPAGE_NODESC
!define MUI_COMPONENTSPAGE_TEXT_TOP "Pellora's program files, its Start-menu shortcut and start on Windows sign-in will be removed. Your settings, log and saved sign-in stay on this computer unless you also tick them below."
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "English"

; ---- shared by setup and uninstall ----

; Asks a running instance of this environment to quit (the program's own quit message,
; as its tray's "Exit" does) and waits for its process to end. Sets the error flag when
; it is still running afterwards.
!macro endRunningInstanceFunction prefix
Function ${prefix}endRunningInstance
  Push $0
  Push $1
  Push $2
  Push $3
  StrCpy $3 0
  ${Do}
    FindWindow $0 "${WINDOW_CLASS}"
    ${If} $0 = 0
      ClearErrors
      ${Break}
    ${EndIf}
    ${If} $3 >= 2
      SetErrors
      ${Break}
    ${EndIf}
    IntOp $3 $3 + 1
    System::Call 'user32::GetWindowThreadProcessId(p r0, *i 0 r1) i'
    System::Call 'kernel32::OpenProcess(i ${SYNCHRONIZE}, i 0, i r1) p .r2'
    System::Call 'user32::PostMessageW(p r0, i ${WM_APP_QUIT}, p 0, p 0) i'
    ${If} $2 P<> 0
      System::Call 'kernel32::WaitForSingleObject(p r2, i ${QUIT_WAIT_MS}) i'
      System::Call 'kernel32::CloseHandle(p r2) i'
    ${Else}
      ; Without a handle on the process, wait for its window instead.
      StrCpy $1 0
      ${DoWhile} $1 < ${QUIT_WAIT_MS}
        System::Call 'user32::IsWindow(p r0) i .r2'
        ${If} $2 = 0
          ${Break}
        ${EndIf}
        Sleep 250
        IntOp $1 $1 + 250
      ${Loop}
    ${EndIf}
  ${Loop}
  Pop $3
  Pop $2
  Pop $1
  Pop $0
FunctionEnd
!macroend
!insertmacro endRunningInstanceFunction ""
!insertmacro endRunningInstanceFunction "un."

; Ends a running instance or, when it will not end, asks to close it (Retry/Cancel);
; silent runs cancel. Cancelling aborts the section that called it.
!macro requireNoRunningInstance prefix
  ${Do}
    Call ${prefix}endRunningInstance
    ${IfNot} ${Errors}
      ${Break}
    ${EndIf}
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "${TITLE} is still running. Choose Exit ${TITLE} from its tray icon, then choose Retry." /SD IDCANCEL IDRETRY +2
    Abort "${TITLE} is still running."
  ${Loop}
!macroend

; Removes the files setup puts into a program folder, then the folder and an empty Tallwyn
; folder above it when nothing else is left in them. Sets the error flag when a program file
; could not be removed.
!macro removeProgramFilesFunction prefix
Function ${prefix}removeProgramFiles
  Exch $0
  Push $1
  Push $2
  Delete "$0\Pellora.exe"
  Delete "$0\${UNINSTALLER}"
  Delete "$0\config.json"
  RMDir /r "$0\reader"
  RMDir "$0"
  ${GetParent} "$0" $1
  ${GetFileName} "$1" $2
  ${If} $2 == "Tallwyn"
    RMDir "$1"
  ${EndIf}
  ClearErrors
  ${If} ${FileExists} "$0\Pellora.exe"
  ${OrIf} ${FileExists} "$0\reader\*.*"
    SetErrors
  ${EndIf}
  Pop $2
  Pop $1
  Pop $0
FunctionEnd
!macroend
!insertmacro removeProgramFilesFunction ""
!insertmacro removeProgramFilesFunction "un."

; ---- setup ----

Function .onInit
  ReadRegStr $previousDir HKCU "${APP_KEY}" "InstallDir"
  ; /D= on the command line wins; otherwise an upgrade goes where the earlier install is.
  ${If} $INSTDIR == ""
    ${If} $previousDir != ""
      StrCpy $INSTDIR $previousDir
    ${Else}
      Call defaultInstallFolder
    ${EndIf}
  ${EndIf}
FunctionEnd

; The user's programs folder (normally %LocalAppData%\Programs), then Tallwyn\Pellora<suffix>.
Function defaultInstallFolder
  Push $0
  Push $1
  System::Call 'shell32::SHGetKnownFolderPath(g "{5CD7AEE2-2219-4A67-B85D-6C9CE15660CB}", i 0x8000, p 0, *p .r1) i .r0'
  ${If} $0 = 0
    System::Call '*$1(&w${NSIS_MAX_STRLEN} .r0)'
    StrCpy $INSTDIR "$0\${PROGRAM_FOLDER}"
  ${Else}
    StrCpy $INSTDIR "$LOCALAPPDATA\Programs\${PROGRAM_FOLDER}"
  ${EndIf}
  System::Call 'ole32::CoTaskMemFree(p r1)'
  Pop $1
  Pop $0
FunctionEnd

Function skipFolderOnUpgrade
  ${If} $previousDir != ""
    Abort
  ${EndIf}
FunctionEnd

; Sets the shortcut's application user model identifier, so that the shortcut and the
; running program's windows group together on the taskbar.
Function setShortcutAppID
  Push $0
  Push $1
  Push $2
  Push $3
  Push $4
  !insertmacro ComHlpr_CreateInProcInstance ${CLSID_ShellLink} ${IID_IShellLink} r0 ""
  ${If} $0 P<> 0
    ${IUnknown::QueryInterface} $0 '("${IID_IPersistFile}",.r1)'
    ${If} $1 P<> 0
      ${IPersistFile::Load} $1 '("${SHORTCUT}",${STGM_READWRITE}).r2'
      ${If} $2 = 0
        ${IUnknown::QueryInterface} $0 '("${IID_IPropertyStore}",.r2)'
        ${If} $2 P<> 0
          System::Call '*${SYSSTRUCT_PROPERTYKEY}(${PKEY_AppUserModel_ID})p.r3'
          System::Call 'shlwapi::SHStrDupW(w "${APP_USER_MODEL_ID}", *p .r4) i'
          System::Call '*(&i2 ${VT_LPWSTR}, &i6, p r4, &i8)p.r4'
          ${IPropertyStore::SetValue} $2 '($3,$4)'
          ${IPropertyStore::Commit} $2 ""
          System::Call 'ole32::PropVariantClear(p r4) i'
          System::Free $4
          System::Free $3
          ${IUnknown::Release} $2 ""
          ${IPersistFile::Save} $1 '("${SHORTCUT}",1)'
        ${EndIf}
      ${EndIf}
      ${IUnknown::Release} $1 ""
    ${EndIf}
    ${IUnknown::Release} $0 ""
  ${EndIf}
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  Pop $0
FunctionEnd

Function writeUninstallEntry
  Push $0
  Push $1
  Push $2
  WriteRegStr HKCU "${APP_KEY}" "InstallDir" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${TITLE}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" '"$INSTDIR\Pellora.exe",0'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
  Pop $2
  Pop $1
  Pop $0
FunctionEnd

Section "Pellora" mainSection
  SectionIn RO
  !insertmacro requireNoRunningInstance ""

  ; An install moved to another folder leaves nothing behind in the old one.
  ${If} $previousDir != ""
  ${AndIf} $previousDir != $INSTDIR
    Push $previousDir
    Call removeProgramFiles
  ${EndIf}

  SetOutPath "$INSTDIR"
  File "${EXE_DIR}/Pellora.exe"
  ; The reader bundle must hold exactly what its manifest lists: nothing of an older one stays.
  RMDir /r "$INSTDIR\reader"
  !if /FileExists "${EXE_DIR}/reader/manifest.json"
    SetOutPath "$INSTDIR\reader"
    File /r "${EXE_DIR}/reader/*"
    SetOutPath "$INSTDIR"
  !endif
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"

  CreateShortcut "${SHORTCUT}" "$INSTDIR\Pellora.exe" "" "$INSTDIR\Pellora.exe" 0
  Call setShortcutAppID
  Call writeUninstallEntry

  ; Start on sign-in, when the user turned it on, follows the program to its folder.
  ReadRegStr $0 HKCU "${RUN_KEY}" "${RUN_VALUE}"
  ${If} $0 != ""
    WriteRegStr HKCU "${RUN_KEY}" "${RUN_VALUE}" '"$INSTDIR\Pellora.exe" --background'
  ${EndIf}
SectionEnd

; ---- uninstall ----


Section "un.Pellora program" unProgramSection
  SectionIn RO
  !insertmacro requireNoRunningInstance "un."

  Push $INSTDIR
  Call un.removeProgramFiles
  ${If} ${Errors}
    MessageBox MB_OK|MB_ICONSTOP "Some of ${TITLE}'s files in $INSTDIR could not be removed. Close every program that uses them and run the uninstaller again." /SD IDOK
    Abort "Some program files could not be removed."
  ${EndIf}
  Delete "${SHORTCUT}"

  ; The records and start on sign-in belong to the install they name; an uninstaller left in
  ; an older folder does not take them from a newer install elsewhere.
  ReadRegStr $0 HKCU "${APP_KEY}" "InstallDir"
  ${If} $0 == ""
  ${OrIf} $0 == $INSTDIR
    DeleteRegValue HKCU "${RUN_KEY}" "${RUN_VALUE}"
    DeleteRegKey HKCU "${UNINSTALL_KEY}"
    DeleteRegKey HKCU "${APP_KEY}"
    DeleteRegKey /ifempty HKCU "Software\Tallwyn"
  ${EndIf}
SectionEnd

Section /o "un.My settings, log and saved sign-in" unDataSection
  RMDir /r "$APPDATA\${DATA_FOLDER}"
  RMDir "$APPDATA\Tallwyn"
  RMDir /r "$LOCALAPPDATA\${DATA_FOLDER}"
  RMDir "$LOCALAPPDATA\Tallwyn"
SectionEnd

; /REMOVEDATA also removes the user's data when silent.
Function un.onInit
  Push $0
  Push $1
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/REMOVEDATA" $1
  ${IfNot} ${Errors}
    SectionSetFlags ${unDataSection} ${SF_SELECTED}
  ${EndIf}
  Pop $1
  Pop $0
FunctionEnd
