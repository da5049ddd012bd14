; Per-user setup program for Pellora Desktop, one per build environment.
;
;   makensis -DENVIRONMENT=demo|staging|production -DVERSION=1.0.21 -DEXE_DIR=<folder of Pellora.exe>
;            -DOUTFILE=<setup exe> -DICON=<pellora.ico> [-DBUNDLE_LIST=<reader bundle list>] pellora.nsi
;
; tools/make-setup.sh writes the bundle list (macros naming the reader bundle's folders and files).
;
; Installs without elevation into the user's programs folder, writes the records the
; program's installed-copy check reads, and ends a running instance before replacing it.
; "Uninstall Pellora.exe" takes all of that away again and keeps the user's data unless
; asked (/REMOVEDATA when silent).
;
; The setup removes only files it installed: each install writes the install log, the list of
; its files and folders, into the program folder, and an upgrade or uninstall removes what
; that log names. It installs only into an empty folder or over an earlier install of the
; same environment, and never writes into a `reader` folder that is not its own. Outside the
; user's profile it makes the program folder the user's alone, and it refuses a folder that
; other users may change.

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
!ifdef BUNDLE_LIST
  !include "${BUNDLE_LIST}"
!endif
!ifndef BUNDLE
  !macro bundleFolders action
  !macroend
  !macro bundleFiles action
  !macroend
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
; The install log: its first line names the environment, then one line per file ("file <path>")
; and folder ("folder <path>", each after its parent), relative to the program folder.
!define INSTALL_LOG "Pellora-install.log"
!define INSTALL_LOG_HEADER "Pellora install log 1, environment ${ENVIRONMENT}"
!define SHORTCUT "$SMPROGRAMS\${TITLE}.lnk"
!define WM_APP_QUIT 0x8003
!define SYNCHRONIZE 0x00100000
!define FILE_ATTRIBUTE_REPARSE_POINT 0x400
; Rights on a folder that let their holder change what is in it or who may: add files or
; folders, delete children or itself, change its access list or owner, and the generic forms.
!define FOLDER_CHANGE_RIGHTS 0x500D0046
; Full control for the installing user, SYSTEM and Administrators, inherited by everything
; below, and nothing inherited from above (the user's SID follows the first "S").
!define PRIVATE_FOLDER_ACL_USER "D:P(A;OICI;FA;;;"
!define PRIVATE_FOLDER_ACL_REST ")(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)"
; How long a running instance gets to close its reader and exit.
!define QUIT_WAIT_MS 15000

!include LogicLib.nsh
!include FileFunc.nsh
!include TextFunc.nsh
!include WordFunc.nsh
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

Var previousDir     ; the folder of an earlier install, from its record, when it holds one
Var logHandle       ; the list of entries being written
Var manifestText    ; an earlier bundle's manifest in memory (0 when there is none)
Var entriesDir      ; the folder whose entries are being listed
Var folderProblem   ; why the install folder is refused; empty when it is not
Var installedEntries ; a file listing what the earlier install in $INSTDIR owns
Var movedEntries    ; a file listing what the earlier install in another folder owns, or empty
Var userSid         ; the installing user's SID as text, empty when it cannot be read

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING

!define MUI_WELCOMEPAGE_TEXT "Setup will install ${TITLE} ${VERSION} for you (no administrator rights needed).$\r$\n$\r$\nIf ${TITLE} is running, setup closes it first. Your settings, log and saved sign-in are kept.$\r$\n$\r$\nClick Next to continue."
!insertmacro MUI_PAGE_WELCOME
!define MUI_PAGE_CUSTOMFUNCTION_PRE skipFolderOnUpgrade
!define MUI_PAGE_CUSTOMFUNCTION_LEAVE refuseFolderNotOurs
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

; ---- what an install owns ----

; The kind of the folder on the stack, left on the stack: "empty" (missing or empty), "logged"
; (an install of this environment wrote its log there), "earlier" (an install by a setup that
; wrote no log: the install record names this folder and Pellora.exe is in it) or "foreign".
!macro installKindFunction prefix
Function ${prefix}installKind
  Exch $0
  Push $1
  Push $2
  Push $3
  StrCpy $1 empty
  ClearErrors
  FindFirst $2 $3 "$0\*"
  ${DoUntil} ${Errors}
    ${If} $3 != "."
    ${AndIf} $3 != ".."
      StrCpy $1 foreign
      ${Break}
    ${EndIf}
    FindNext $2 $3
  ${Loop}
  FindClose $2
  ${If} $1 == foreign
    ClearErrors
    FileOpen $2 "$0\${INSTALL_LOG}" r
    ${IfNot} ${Errors}
      FileReadUTF16LE $2 $3
      FileClose $2
      ${TrimNewLines} "$3" $3
      ${If} $3 S== "${INSTALL_LOG_HEADER}"
        StrCpy $1 logged
      ${EndIf}
    ${EndIf}
  ${EndIf}
  ${If} $1 == foreign
    ReadRegStr $3 HKCU "${APP_KEY}" "InstallDir"
    ${If} $3 == $0
    ${AndIf} ${FileExists} "$0\Pellora.exe"
      StrCpy $1 earlier
    ${EndIf}
  ${EndIf}
  StrCpy $0 $1
  Pop $3
  Pop $2
  Pop $1
  Exch $0
FunctionEnd
!macroend

; Sets FLAG to 1 when the System register TEXT holds PART.
!macro flagPart text part flag
  System::Call 'shlwapi::StrStrW(w ${text}, w "${part}") p .s'
  Exch $1
  ${If} $1 P<> 0
    StrCpy ${flag} 1
  ${EndIf}
  Pop $1
!macroend

; Sets the error flag unless the relative path on the stack stays inside its folder: not
; empty, not rooted, no drive, wildcard or reserved character, no empty, "." or ".." part.
!macro checkEntryPathFunction prefix
Function ${prefix}checkEntryPath
  Exch $0
  Push $1
  Push $2
  StrCpy $2 0
  StrCpy $1 $0 1
  ${If} $0 == ""
  ${OrIf} $1 == "\"
    StrCpy $2 1
  ${EndIf}
  StrCpy $1 ':*?/<>|"'
  System::Call 'shlwapi::StrPBrkW(w r0, w r1) p .r1'
  ${If} $1 P<> 0
    StrCpy $2 1
  ${EndIf}
  StrCpy $0 "\$0\"
  !insertmacro flagPart r0 "\..\" $2
  !insertmacro flagPart r0 "\.\" $2
  !insertmacro flagPart r0 "\\" $2
  ClearErrors
  ${If} $2 = 1
    SetErrors
  ${EndIf}
  Pop $2
  Pop $1
  Pop $0
FunctionEnd
!macroend

; Reads the file named on the stack, up to 4 MiB (as the program reads a manifest), into
; memory ending with a zero byte: $manifestText, 0 when it cannot be read.
!macro loadManifestFunction prefix
Function ${prefix}loadManifest
  Exch $0
  Push $1
  Push $2
  Push $3
  StrCpy $manifestText 0
  System::Call 'kernel32::CreateFileW(w r0, i 0x80000000, i 1, p 0, i 3, i 0, p 0) p .r1'
  ${If} $1 P<> -1
    System::Call 'kernel32::GetFileSize(p r1, p 0) i .r2'
    ${If} $2 > 0
    ${AndIf} $2 <= 4194304
      IntOp $3 $2 + 1
      System::Alloc $3
      Pop $manifestText
      System::Call 'kernel32::ReadFile(p r1, p $manifestText, i r2, *i 0 r3, p 0) i .r0'
      ${If} $0 = 0
      ${OrIf} $3 <> $2
        System::Free $manifestText
        StrCpy $manifestText 0
      ${EndIf}
    ${EndIf}
    System::Call 'kernel32::CloseHandle(p r1)'
  ${EndIf}
  Pop $3
  Pop $2
  Pop $1
  Pop $0
FunctionEnd
!macroend

; For ${Locate} over the bundle folder of an install without a log: lists a file that the
; bundle's manifest names (as a JSON string, with "/" or "\\" between its parts).
!macro listManifestFileFunction prefix
Function ${prefix}listManifestFile
  Push $R0
  Push $R1
  StrLen $R0 "$entriesDir\reader\"
  StrCpy $R1 $R9 "" $R0
  ${WordReplace} "$R1" "\" "/" "+" $R0
  StrCpy $R0 `"$R0"`
  System::Call 'shlwapi::StrStrIA(p $manifestText, m R0) p .R0'
  ${If} $R0 P= 0
    ${WordReplace} "$R1" "\" "\\" "+" $R0
    StrCpy $R0 `"$R0"`
    System::Call 'shlwapi::StrStrIA(p $manifestText, m R0) p .R0'
  ${EndIf}
  ${If} $R0 P<> 0
    FileWriteUTF16LE $logHandle "file reader\$R1$\r$\n"
  ${EndIf}
  Pop $R1
  Pop $R0
  Push ""
FunctionEnd
!macroend

; For ${Locate} over the same folder: lists each folder below it.
!macro listFolderFunction prefix
Function ${prefix}listFolder
  Push $R0
  StrLen $R0 "$entriesDir\"
  StrCpy $R0 $R9 "" $R0
  FileWriteUTF16LE $logHandle "folder $R0$\r$\n"
  Pop $R0
  Push ""
FunctionEnd
!macroend

; Writes to $logHandle the entries that the install in a folder owns: the entries of its log,
; or for an install made without one, Pellora.exe, the uninstaller and, when its bundle
; folder holds a manifest, the manifest, the files the manifest names and the bundle's
; folders (that setup replaced the bundle folder whole). Takes the folder, then its kind
; ("logged" or "earlier") on top.
!macro collectEntriesFunction prefix
Function ${prefix}collectEntries
  Exch $1
  Exch
  Exch $0
  Push $2
  Push $3
  Push $4
  ${If} $1 == logged
    FileOpen $2 "$0\${INSTALL_LOG}" r
    FileReadUTF16LE $2 $3
    ${Do}
      ClearErrors
      FileReadUTF16LE $2 $3
      ${If} ${Errors}
        ${Break}
      ${EndIf}
      ${TrimNewLines} "$3" $3
      StrCpy $4 $3 5
      ${If} $4 S== "file "
        StrCpy $4 $3 "" 5
      ${Else}
        StrCpy $4 $3 7
        ${If} $4 S!= "folder "
          ${Continue}
        ${EndIf}
        StrCpy $4 $3 "" 7
      ${EndIf}
      Push $4
      Call ${prefix}checkEntryPath
      ${IfNot} ${Errors}
        FileWriteUTF16LE $logHandle "$3$\r$\n"
      ${EndIf}
    ${Loop}
    FileClose $2
  ${ElseIf} $1 == earlier
    FileWriteUTF16LE $logHandle "file Pellora.exe$\r$\n"
    FileWriteUTF16LE $logHandle "file ${UNINSTALLER}$\r$\n"
    ${If} ${FileExists} "$0\reader\manifest.json"
      FileWriteUTF16LE $logHandle "folder reader$\r$\n"
      FileWriteUTF16LE $logHandle "file reader\manifest.json$\r$\n"
      StrCpy $entriesDir $0
      ${Locate} "$0\reader" "/L=D" ${prefix}listFolder
      Push "$0\reader\manifest.json"
      Call ${prefix}loadManifest
      ${If} $manifestText P<> 0
        ${Locate} "$0\reader" "/L=F" ${prefix}listManifestFile
        System::Free $manifestText
      ${EndIf}
    ${EndIf}
  ${EndIf}
  Pop $4
  Pop $3
  Pop $2
  Pop $0
  Pop $1
FunctionEnd
!macroend

; Sets the error flag when the entry on the stack's top, or a folder on its way from the folder
; below it, is a reparse point: a junction or link that would lead the removal elsewhere.
!macro throughLinkFunction prefix
Function ${prefix}throughLink
  Exch $1
  Exch
  Exch $0
  Push $2
  Push $3
  Push $4
  StrLen $4 $0
  StrCpy $1 "$0\$1"
  StrCpy $3 0
  ${Do}
    System::Call 'kernel32::GetFileAttributesW(w r1) i .r2'
    ${If} $2 <> -1
      IntOp $2 $2 & ${FILE_ATTRIBUTE_REPARSE_POINT}
      ${If} $2 <> 0
        StrCpy $3 1
        ${Break}
      ${EndIf}
    ${EndIf}
    ${GetParent} $1 $1
    StrLen $2 $1
  ${LoopWhile} $2 > $4
  ClearErrors
  ${If} $3 = 1
    SetErrors
  ${EndIf}
  Pop $4
  Pop $3
  Pop $2
  Pop $0
  Pop $1
FunctionEnd
!macroend

; Removes the entries listed in a file (the stack's top) from a folder (below it): every
; file, then every folder left empty, the last listed first. An entry that a link now leads
; elsewhere is left alone, and so is the running program itself (an uninstaller run in
; place). Sets the error flag when another listed file is still there afterwards.
!macro removeEntriesFunction prefix
Function ${prefix}removeEntries
  Exch $1
  Exch
  Exch $0
  Push $2
  Push $3
  Push $4
  Push $5
  StrCpy $5 0
  Push "|"
  FileOpen $2 $1 r
  ${Do}
    ClearErrors
    FileReadUTF16LE $2 $3
    ${If} ${Errors}
      ${Break}
    ${EndIf}
    ${TrimNewLines} "$3" $3
    StrCpy $4 $3 5
    ${If} $4 S== "file "
      StrCpy $4 $3 "" 5
    ${Else}
      StrCpy $4 $3 "" 7
    ${EndIf}
    Push $0
    Push $4
    Call ${prefix}throughLink
    ${If} ${Errors}
      DetailPrint "Left $0\$4 alone: it is now a link to another place."
      ${Continue}
    ${EndIf}
    StrCpy $3 $3 5
    ${If} $3 S== "file "
      ${If} "$0\$4" == $EXEPATH
        ${Continue}
      ${EndIf}
      Delete "$0\$4"
      ${If} ${FileExists} "$0\$4"
        StrCpy $5 1
      ${EndIf}
    ${Else}
      Push $4
    ${EndIf}
  ${Loop}
  FileClose $2
  ${Do}
    Pop $4
    ${If} $4 S== "|"
      ${Break}
    ${EndIf}
    RMDir "$0\$4"
  ${Loop}
  ClearErrors
  ${If} $5 = 1
    SetErrors
  ${EndIf}
  Pop $5
  Pop $4
  Pop $3
  Pop $2
  Pop $0
  Pop $1
FunctionEnd
!macroend

; Removes a folder left empty, and an empty Tallwyn folder above it.
!macro removeEmptyProgramFolderFunction prefix
Function ${prefix}removeEmptyProgramFolder
  Exch $0
  Push $1
  Push $2
  RMDir "$0"
  ${GetParent} "$0" $1
  ${GetFileName} "$1" $2
  ${If} $2 == "Tallwyn"
    RMDir "$1"
  ${EndIf}
  Pop $2
  Pop $1
  Pop $0
FunctionEnd
!macroend

!macro ownedFunctions prefix
  !insertmacro installKindFunction "${prefix}"
  !insertmacro checkEntryPathFunction "${prefix}"
  !insertmacro loadManifestFunction "${prefix}"
  !insertmacro listManifestFileFunction "${prefix}"
  !insertmacro listFolderFunction "${prefix}"
  !insertmacro collectEntriesFunction "${prefix}"
  !insertmacro throughLinkFunction "${prefix}"
  !insertmacro removeEntriesFunction "${prefix}"
  !insertmacro removeEmptyProgramFolderFunction "${prefix}"
!macroend
!insertmacro ownedFunctions ""
!insertmacro ownedFunctions "un."

; ---- setup ----

Function .onInit
  InitPluginsDir
  Call readUserSid
  ReadRegStr $previousDir HKCU "${APP_KEY}" "InstallDir"
  ; A record naming a folder that holds no install (removed by hand, or never one) is not followed.
  ${If} $previousDir != ""
    Push $previousDir
    Call installKind
    Pop $0
    ${If} $0 != logged
    ${AndIf} $0 != earlier
      StrCpy $previousDir ""
    ${EndIf}
  ${EndIf}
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

; ---- who may change the program folder ----

Function readUserSid
  Push $0
  Push $1
  Push $2
  StrCpy $userSid ""
  System::Call 'kernel32::GetCurrentProcess() p .r0'
  System::Call 'advapi32::OpenProcessToken(p r0, i 8, *p .r1) i .r2'
  ${If} $2 <> 0
    System::Alloc 512
    Pop $0
    System::Call 'advapi32::GetTokenInformation(p r1, i 1, p r0, i 512, *i .r2) i .r2'
    ${If} $2 <> 0
      System::Call '*$0(p .r2)'
      Push $2
      Call sidText
      Pop $userSid
    ${EndIf}
    System::Free $0
    System::Call 'kernel32::CloseHandle(p r1)'
  ${EndIf}
  Pop $2
  Pop $1
  Pop $0
FunctionEnd

; The SID at the address on the stack as text ("S-1-5-18"), empty when it cannot be read.
Function sidText
  Exch $0
  Push $1
  Push $2
  System::Call 'advapi32::ConvertSidToStringSidW(p r0, *p .r1) i .r2'
  StrCpy $0 ""
  ${If} $2 <> 0
    System::Call 'kernel32::lstrcpynW(w .r0, p r1, i ${NSIS_MAX_STRLEN}) p'
    System::Call 'kernel32::LocalFree(p r1) p'
  ${EndIf}
  Pop $2
  Pop $1
  Exch $0
FunctionEnd

; 1 when the SID at the address on the stack may hold the program folder: the installing
; user, SYSTEM, Administrators, TrustedInstaller, or the owner placeholders; else 0.
Function trustedSid
  Call sidText
  Exch $0
  ${If} $0 == ""
    StrCpy $0 0
  ${ElseIf} $0 == $userSid
  ${OrIf} $0 == "S-1-5-18"
  ${OrIf} $0 == "S-1-5-32-544"
  ${OrIf} $0 == "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464"
  ${OrIf} $0 == "S-1-3-0"
  ${OrIf} $0 == "S-1-3-4"
    StrCpy $0 1
  ${Else}
    StrCpy $0 0
  ${EndIf}
  Exch $0
FunctionEnd

; 1 when someone other than the installing user, SYSTEM and Administrators owns the folder on
; the stack or may change what is in it (or its access list cannot be read); else 0.
Function openToOthers
  Exch $0
  Push $1
  Push $2
  Push $3
  Push $4
  Push $5
  Push $6
  Push $7
  StrCpy $7 1
  System::Call 'advapi32::GetNamedSecurityInfoW(w r0, i 1, i 5, *p .r1, p 0, *p .r2, p 0, *p .r3) i .r4'
  ${If} $4 = 0
    Push $1
    Call trustedSid
    Pop $7
    IntOp $7 1 - $7
    ${If} $2 P= 0
      StrCpy $7 1  ; no access list: everyone may do anything
    ${EndIf}
    ${If} $7 = 0
      System::Call '*(i, i, i) p .r5'
      System::Call 'advapi32::GetAclInformation(p r2, p r5, i 12, i 2) i .r4'
      System::Call '*$5(i .r6)'
      System::Free $5
      ${If} $4 = 0
        StrCpy $7 1
        StrCpy $6 0
      ${EndIf}
      StrCpy $1 0
      ${DoWhile} $1 < $6
        System::Call 'advapi32::GetAce(p r2, i r1, *p .r5) i .r4'
        ${If} $4 = 0
          StrCpy $7 1
          ${Break}
        ${EndIf}
        ; ACE_HEADER (type, flags, size), then the mask and the SID of an allowing entry
        System::Call '*$5(&i1 .r4, &i1, &i2, i .r0)'
        IntOp $0 $0 & ${FOLDER_CHANGE_RIGHTS}
        ${If} $4 = 0
        ${AndIf} $0 <> 0
          IntPtrOp $5 $5 + 8
          Push $5
          Call trustedSid
          Pop $4
          ${If} $4 = 0
            StrCpy $7 1
            ${Break}
          ${EndIf}
        ${EndIf}
        IntOp $1 $1 + 1
      ${Loop}
    ${EndIf}
    System::Call 'kernel32::LocalFree(p r3) p'
  ${EndIf}
  StrCpy $0 $7
  Pop $7
  Pop $6
  Pop $5
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  Exch $0
FunctionEnd

; 1 when $INSTDIR is inside the user's own profile folder, whose access list keeps other
; users out; else 0.
Function installInProfile
  Push $0
  Push $1
  System::Call 'kernel32::GetFullPathNameW(w "$INSTDIR", i ${NSIS_MAX_STRLEN}, w .r0, p 0) i'
  StrLen $1 "$PROFILE\"
  StrCpy $0 $0 $1
  ${If} $0 == "$PROFILE\"
    StrCpy $0 1
  ${Else}
    StrCpy $0 0
  ${EndIf}
  Pop $1
  Exch $0
FunctionEnd

; Creates $INSTDIR, and each missing folder above it, with the private access list (outside
; the profile, where a new folder would take its parent's, which may let every user of the
; computer change it). Sets the error flag when a folder could not be made.
Function createProgramFolder
  Push $0
  Push $1
  Push $2
  Push $3
  Call installInProfile
  Pop $0
  ${If} ${FileExists} "$INSTDIR\*.*"
  ${OrIf} $0 = 1
    ClearErrors
    CreateDirectory "$INSTDIR"
  ${Else}
    Push "|"
    StrCpy $0 $INSTDIR
    ${DoUntil} ${FileExists} "$0\*.*"
      Push $0
      ${GetParent} $0 $1
      ${If} $1 == ""
        ${Break}
      ${EndIf}
      StrCpy $0 $1
    ${Loop}
    StrCpy $3 0
    ${If} $userSid == ""
      StrCpy $3 1
    ${Else}
      System::Call 'advapi32::ConvertStringSecurityDescriptorToSecurityDescriptorW(w "${PRIVATE_FOLDER_ACL_USER}$userSid${PRIVATE_FOLDER_ACL_REST}", i 1, *p .r1, p 0) i .r2'
      ${If} $2 = 0
        StrCpy $3 1
      ${EndIf}
    ${EndIf}
    ${If} $3 = 0
      ; SECURITY_ATTRIBUTES: its size, the descriptor, no inheriting of handles
      System::Call '*(i 24, i 0, p r1, i 0, i 0) p .r2'
    ${EndIf}
    ${Do}
      Pop $0
      ${If} $0 S== "|"
        ${Break}
      ${EndIf}
      ${If} $3 = 0
        System::Call 'kernel32::CreateDirectoryW(w r0, p r2) i .r1'
        ${IfNot} ${FileExists} "$0\*.*"
          StrCpy $3 1
        ${EndIf}
      ${EndIf}
    ${Loop}
    ClearErrors
    ${If} $3 = 1
      SetErrors
    ${Else}
      System::Call '*$2(i, i, p .r1)'
      System::Call 'kernel32::LocalFree(p r1) p'
      System::Free $2
    ${EndIf}
  ${EndIf}
  Pop $3
  Pop $2
  Pop $1
  Pop $0
FunctionEnd

Function skipFolderOnUpgrade
  ${If} $previousDir != ""
    Abort
  ${EndIf}
FunctionEnd

; Decides whether setup may install into $INSTDIR: an empty folder, or one that holds an
; earlier install of this environment, whose `reader` folder, when this setup brings a bundle,
; is the earlier install's own. Lists what the earlier install owns in the file named by
; $installedEntries; leaves why the folder is refused in $folderProblem.
Function checkInstallFolder
  Push $0
  StrCpy $folderProblem ""
  GetTempFileName $installedEntries $PLUGINSDIR
  Push $INSTDIR
  Call installKind
  Pop $0
  ${If} $0 == foreign
    StrCpy $folderProblem "$INSTDIR already holds files that are not an install of ${TITLE}. Setup installs only into an empty folder or over an earlier install of ${TITLE}; choose another folder."
  ${ElseIf} $0 != empty
    FileOpen $logHandle $installedEntries w
    Push $INSTDIR
    Push $0
    Call collectEntries
    FileClose $logHandle
  ${EndIf}
  ; Files that other users may change would be run as the installing user.
  ${If} $folderProblem == ""
  ${AndIf} ${FileExists} "$INSTDIR\*.*"
    Push "$INSTDIR"
    Call openToOthers
    Pop $0
    ${If} $0 <> 1
    ${AndIf} ${FileExists} "$INSTDIR\reader\*.*"
      Push "$INSTDIR\reader"
      Call openToOthers
      Pop $0
    ${EndIf}
    ${If} $0 = 1
      StrCpy $folderProblem "Other users of this computer can change the files in $INSTDIR. Setup installs ${TITLE} only into a folder that only you, SYSTEM and the administrators can change; choose another folder."
    ${EndIf}
  ${EndIf}
  !ifdef BUNDLE
    ${If} $folderProblem == ""
    ${AndIf} ${FileExists} "$INSTDIR\reader"
      Push $installedEntries
      Call listsReaderFolder
      Pop $0
      ${If} $0 != 1
        StrCpy $folderProblem "$INSTDIR\reader is not part of the install of ${TITLE} in $INSTDIR, and setup would have to replace it. Move it elsewhere, then run setup again."
      ${Else}
        System::Call 'kernel32::GetFileAttributesW(w "$INSTDIR\reader") i .r0'
        IntOp $0 $0 & ${FILE_ATTRIBUTE_REPARSE_POINT}
        ${If} $0 <> 0
          StrCpy $folderProblem "$INSTDIR\reader is a link to another place, and setup would have to write through it. Remove the link, then run setup again."
        ${EndIf}
      ${EndIf}
    ${EndIf}
  !endif
  Pop $0
FunctionEnd

!ifdef BUNDLE
; Whether the entries listed in a file (on the stack) include the bundle folder: 1 or 0.
Function listsReaderFolder
  Exch $0
  Push $1
  Push $2
  FileOpen $1 $0 r
  StrCpy $0 0
  ${Do}
    ClearErrors
    FileReadUTF16LE $1 $2
    ${If} ${Errors}
      ${Break}
    ${EndIf}
    ${TrimNewLines} "$2" $2
    ${If} $2 S== "folder reader"
      StrCpy $0 1
      ${Break}
    ${EndIf}
  ${Loop}
  FileClose $1
  Pop $2
  Pop $1
  Exch $0
FunctionEnd
!endif

Function refuseFolderNotOurs
  Call checkInstallFolder
  ${If} $folderProblem != ""
    MessageBox MB_OK|MB_ICONEXCLAMATION "$folderProblem"
    Abort
  ${EndIf}
FunctionEnd

!macro logBundleFolder path
  FileWriteUTF16LE $logHandle "folder ${path}$\r$\n"
!macroend
!macro logBundleFile path source
  FileWriteUTF16LE $logHandle "file ${path}$\r$\n"
!macroend
!macro createBundleFolder path
  CreateDirectory "$INSTDIR\${path}"
!macroend
!macro installBundleFile path source
  File "/oname=$INSTDIR\${path}" "${source}"
!macroend

; Writes the install log: the files and folders this setup installs, then the entries listed
; in the file named on the stack (none when it is empty), which are still to be removed. Sets
; the error flag when the log cannot be written.
Function writeInstallLog
  Exch $0
  Push $1
  Push $2
  ClearErrors
  FileOpen $logHandle "$INSTDIR\${INSTALL_LOG}" w
  ${IfNot} ${Errors}
    FileWriteUTF16LE /BOM $logHandle "${INSTALL_LOG_HEADER}$\r$\n"
    FileWriteUTF16LE $logHandle "file Pellora.exe$\r$\n"
    FileWriteUTF16LE $logHandle "file ${UNINSTALLER}$\r$\n"
    !insertmacro bundleFolders logBundleFolder
    !insertmacro bundleFiles logBundleFile
    ${If} $0 != ""
      FileOpen $1 $0 r
      ${Do}
        ClearErrors
        FileReadUTF16LE $1 $2
        ${If} ${Errors}
          ${Break}
        ${EndIf}
        FileWriteUTF16LE $logHandle $2
      ${Loop}
      FileClose $1
    ${EndIf}
    ClearErrors
    FileClose $logHandle
  ${EndIf}
  Pop $2
  Pop $1
  Pop $0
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

;; Text recognition of the reader bundle runs on ONNX Runtime, which needs the Microsoft
;; Visual C++ runtime; setup cannot carry it. Without it the install still goes ahead (the
;; reader reads the text a chart exposes) and setup says what to install.
!ifdef BUNDLE
Function warnWithoutVisualCppRuntime
  SetRegView 64
  ClearErrors
  ReadRegDWORD $0 HKLM "SOFTWARE\Microsoft\VisualStudio\14.0\VC\Runtimes\x64" "Installed"
  SetRegView default
  ${If} $0 != 1
    DetailPrint "The Microsoft Visual C++ Redistributable for Visual Studio 2015-2022 (x64) is not installed."
    MessageBox MB_OK|MB_ICONINFORMATION "Text recognition needs the Microsoft Visual C++ Redistributable for Visual Studio 2015-2022 (x64), which is not installed on this computer. Pellora is installed and reads the text a chart shows to other programs; install the redistributable to have text a chart only paints read too." /SD IDOK
  ${EndIf}
FunctionEnd
!endif

Section "Pellora" mainSection
  SectionIn RO
  Call checkInstallFolder
  ${If} $folderProblem != ""
    MessageBox MB_OK|MB_ICONSTOP "$folderProblem" /SD IDOK
    Abort "$folderProblem"
  ${EndIf}
  !insertmacro requireNoRunningInstance ""

  ; What an earlier install in another folder owns, listed while its record still names it.
  StrCpy $movedEntries ""
  ${If} $previousDir != ""
  ${AndIf} $previousDir != $INSTDIR
    Push $previousDir
    Call installKind
    Pop $0
    ${If} $0 == logged
    ${OrIf} $0 == earlier
      GetTempFileName $movedEntries $PLUGINSDIR
      FileOpen $logHandle $movedEntries w
      Push $previousDir
      Push $0
      Call collectEntries
      FileClose $logHandle
    ${EndIf}
  ${EndIf}

  ; Until the new files are in, the log names the earlier install's files too, so that an
  ; install stopped half-way leaves nothing of its own unrecorded.
  Call createProgramFolder
  ${IfNot} ${Errors}
    Push $installedEntries
    Call writeInstallLog
  ${EndIf}
  ${If} ${Errors}
    MessageBox MB_OK|MB_ICONSTOP "Setup could not write to $INSTDIR." /SD IDOK
    Abort "Setup could not write to $INSTDIR."
  ${EndIf}
  Push $INSTDIR
  Push $installedEntries
  Call removeEntries
  ${If} ${Errors}
    MessageBox MB_OK|MB_ICONSTOP "Some of ${TITLE}'s files in $INSTDIR could not be replaced. Close every program that uses them and run setup again." /SD IDOK
    Abort "Some program files could not be replaced."
  ${EndIf}

  SetOutPath "$INSTDIR"
  File "${EXE_DIR}/Pellora.exe"
  !insertmacro bundleFolders createBundleFolder
  !insertmacro bundleFiles installBundleFile
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"
  Push ""
  Call writeInstallLog

  CreateShortcut "${SHORTCUT}" "$INSTDIR\Pellora.exe" "" "$INSTDIR\Pellora.exe" 0
  Call setShortcutAppID
  Call writeUninstallEntry

  ; Start on sign-in, when the user turned it on, follows the program to its folder.
  ReadRegStr $0 HKCU "${RUN_KEY}" "${RUN_VALUE}"
  ${If} $0 != ""
    WriteRegStr HKCU "${RUN_KEY}" "${RUN_VALUE}" '"$INSTDIR\Pellora.exe" --background'
  ${EndIf}

  ; An install moved to another folder leaves nothing of its own behind in the old one.
  ${If} $movedEntries != ""
    Push $previousDir
    Push $movedEntries
    Call removeEntries
    ${IfNot} ${Errors}
      Delete "$previousDir\${INSTALL_LOG}"
    ${EndIf}
    Push $previousDir
    Call removeEmptyProgramFolder
  ${EndIf}
  !ifdef BUNDLE
    Call warnWithoutVisualCppRuntime
  !endif
SectionEnd

; ---- uninstall ----


Section "un.Pellora program" unProgramSection
  SectionIn RO
  ; A copy of the uninstaller in a folder without an install removes nothing.
  Push $INSTDIR
  Call un.installKind
  Pop $0
  ${If} $0 != logged
  ${AndIf} $0 != earlier
    MessageBox MB_OK|MB_ICONSTOP "$INSTDIR holds no install of ${TITLE}; nothing was removed." /SD IDOK
    Abort "$INSTDIR holds no install of ${TITLE}."
  ${EndIf}
  !insertmacro requireNoRunningInstance "un."

  InitPluginsDir
  GetTempFileName $1 $PLUGINSDIR
  FileOpen $logHandle $1 w
  Push $INSTDIR
  Push $0
  Call un.collectEntries
  FileClose $logHandle
  Push $INSTDIR
  Push $1
  Call un.removeEntries
  ${If} ${Errors}
    MessageBox MB_OK|MB_ICONSTOP "Some of ${TITLE}'s files in $INSTDIR could not be removed. Close every program that uses them and run the uninstaller again." /SD IDOK
    Abort "Some program files could not be removed."
  ${EndIf}
  Delete "$INSTDIR\${INSTALL_LOG}"
  Push $INSTDIR
  Call un.removeEmptyProgramFolder

  ; The records, the shortcut and start on sign-in belong to the install they name; an
  ; uninstaller left in an older folder does not take them from a newer install elsewhere.
  ReadRegStr $0 HKCU "${APP_KEY}" "InstallDir"
  ${If} $0 == ""
  ${OrIf} $0 == $INSTDIR
    Delete "${SHORTCUT}"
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
