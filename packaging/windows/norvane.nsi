; The Windows installer: norvane.exe, the README, the licence and an example
; norvane.ini (an existing one is kept) in Program Files\Norvane; the service
; and its event source registered by `norvane.exe install`; an entry in Add or
; Remove Programs; an uninstaller that stops and removes the service and the
; files. An edited norvane.ini stays unless /REMOVECONFIG is given or the user
; says so.
; makensis -DVERSION=x.y.z -DPROGRAM=norvane.exe -DSOURCE=<source tree> -DOUTFILE=<installer>
Unicode true
Target amd64-unicode
!include "LogicLib.nsh"
!include "FileFunc.nsh"
!include "x64.nsh"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Norvane"
!define SERVICE_KEY "System\CurrentControlSet\Services\Norvane"

Name "Norvane ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\Norvane"
RequestExecutionLevel admin
SetCompressor /SOLID lzma
VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "Norvane"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "Norvane DECnet Phase IV router installer"
VIAddVersionKey "LegalCopyright" "Copyright (c) 2026 the norvane developers"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Function .onInit
  SetRegView 64
FunctionEnd

Function un.onInit
  SetRegView 64
FunctionEnd

Section "Norvane"
  SetOutPath "$INSTDIR"
  ; An installed service is stopped first, so that its program can be replaced.
  nsExec::ExecToLog 'net stop Norvane'
  Pop $0
  File "/oname=norvane.exe" "${PROGRAM}"
  File "/oname=README.md" "${SOURCE}/README.md"
  File "/oname=LICENSE.txt" "${SOURCE}/LICENSE"
  ${IfNot} ${FileExists} "$INSTDIR\norvane.ini"
    File "/oname=norvane.ini" "${SOURCE}/example/norvane.ini"
    ; The uninstaller removes the file only while it is as installed.
    GetFileTime "$INSTDIR\norvane.ini" $1 $2
    WriteRegStr HKLM "${UNINSTALL_KEY}" "ConfigWritten" "$1 $2"
  ${EndIf}
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; An earlier install's service is registered again, for this program.
  ReadRegStr $0 HKLM "${SERVICE_KEY}" "ImagePath"
  ${If} $0 != ""
    nsExec::ExecToLog '"$INSTDIR\norvane.exe" uninstall'
    Pop $0
  ${EndIf}
  nsExec::ExecToStack '"$INSTDIR\norvane.exe" install'
  Pop $0
  Pop $1
  DetailPrint "$1"
  ${If} $1 != "Service installed successfully$\r$\n"
  ${AndIf} $1 != "Service installed successfully$\n"
    MessageBox MB_OK|MB_ICONSTOP "The Norvane service could not be registered: $1" /SD IDOK
    SetErrorLevel 2
  ${EndIf}

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "Norvane ${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "the norvane developers"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\norvane.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0

  ; Ethernet circuits need Npcap's wpcap.dll (bridge circuits do not).
  ${IfNot} ${FileExists} "$SYSDIR\Npcap\wpcap.dll"
  ${AndIfNot} ${FileExists} "$SYSDIR\wpcap.dll"
    MessageBox MB_OK|MB_ICONINFORMATION "Npcap is not installed. Norvane needs it for Ethernet circuits \
(bridge circuits work without it): install it from npcap.com, then start the Norvane service." /SD IDOK
  ${EndIf}
SectionEnd

Section "Uninstall"
  nsExec::ExecToLog 'net stop Norvane'
  Pop $0
  nsExec::ExecToLog '"$INSTDIR\norvane.exe" uninstall'
  Pop $0
  Delete "$INSTDIR\norvane.exe"
  Delete "$INSTDIR\README.md"
  Delete "$INSTDIR\LICENSE.txt"

  ; norvane.ini: gone when unchanged since the install, or when asked.
  ReadRegStr $3 HKLM "${UNINSTALL_KEY}" "ConfigWritten"
  GetFileTime "$INSTDIR\norvane.ini" $1 $2
  ${GetParameters} $4
  ClearErrors
  ${GetOptions} $4 "/REMOVECONFIG" $5
  ${IfNot} ${Errors}
    Delete "$INSTDIR\norvane.ini"
  ${ElseIf} "$1 $2" == $3
    Delete "$INSTDIR\norvane.ini"
  ${ElseIf} ${FileExists} "$INSTDIR\norvane.ini"
    MessageBox MB_YESNO|MB_ICONQUESTION "norvane.ini was edited. Remove it too?" /SD IDNO IDNO keep
    Delete "$INSTDIR\norvane.ini"
    keep:
  ${EndIf}

  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
