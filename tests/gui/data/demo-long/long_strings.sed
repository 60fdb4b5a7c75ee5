# The demo's description with the long texts of a translation: applied to
# samples/demo/zyndo_install.xml by gui_demo_layout.sh, so that the variant
# follows the demo. Every label, option, button and page text is about twice
# as long as the English one, with long words that cannot break.
s|<Title>Zyndo Demo Setup</Title>|<Title>Zyndo Demo Installationsprogramm</Title>|
s|Welcome to the Zyndo Demo setup. It installs the demo into \[INSTALL_DIR\].|Willkommen beim Installationsprogramm der Zyndo-Demonstrationsanwendung. Es installiert die Demonstrationsanwendung mit allen Bestandteilen in das Verzeichnis [INSTALL_DIR].|
s|>Licence<|>Lizenzvereinbarung für Endbenutzer der Demonstrationsanwendung<|
s|Label="I accept the licence"|Label="Ich habe die Lizenzvereinbarung gelesen und akzeptiere alle ihre Bedingungen ohne Einschränkung"|
s|>Choose how to install Zyndo Demo<|>Wählen Sie aus, wie die Zyndo-Demonstrationsanwendung auf diesem Rechner installiert werden soll<|
s|Label="Install into:"|Label="Installationsverzeichnis der Anwendung:"|
s|Label="Your name:"|Label="Ihr vollständiger Name für die Registrierung:"|
s|Label="Protect the demo with a password"|Label="Die Demonstrationsanwendung mit einem Kennwort vor unbefugter Benutzung schützen"|
s|Label="Password:"|Label="Kennwort für den Zugriffsschutz:"|
s|Label="Setup type:" Content="Typical;Compact;Custom"|Label="Installationsart der Anwendung:" Content="Standardinstallation;Minimalinstallation;Benutzerdefinierte Installation"|
s|Label="Edition:" Content="Standard;Extended;Complete"|Label="Ausgabe der Anwendung:" Content="Standardausgabe;Erweiterte Ausgabe;Vollständige Ausgabe mit allen Erweiterungen"|
s|>Ready to install<|>Bereit zur Installation der Zyndo-Demonstrationsanwendung auf diesem Rechner<|
s|Label="Install into" Content="Directory"|Label="Installationsverzeichnis der Anwendung" Content="Directory"|
s|Label="Your name" Content="EditBox"|Label="Ihr vollständiger Name für die Registrierung" Content="EditBox"|
s|Label="Password" Content="EditBox"|Label="Kennwort für den Zugriffsschutz" Content="EditBox"|
s|Label="Edition" Content="RadioButtons" Description="Standard;Extended;Complete"|Label="Ausgabe der Anwendung" Content="RadioButtons" Description="Standardausgabe;Erweiterte Ausgabe;Vollständige Ausgabe mit allen Erweiterungen"|
s|Label="Protected" Content="CheckBox"|Label="Mit Kennwort geschützt" Content="CheckBox"|
s|Label="Setup type" Content="RadioButtons" Description="Typical;Compact;Custom"|Label="Installationsart der Anwendung" Content="RadioButtons" Description="Standardinstallation;Minimalinstallation;Benutzerdefinierte Installation"|
s|Label="Next step" Content="Info" Description="Next installs the files"|Label="Nächster Schritt der Installation" Content="Info" Description="Mit „Weiter“ werden alle Dateien der Anwendung installiert"|
s|Label="Disk space" Content="INSTALL_DIR"|Label="Benötigter und freier Speicherplatz" Content="INSTALL_DIR"|
s|Content="See {the demo's home page} for more."|Content="Weitere Informationen über die Anwendung finden Sie auf {der Internetseite der Zyndo-Demonstrationsanwendung} im Bereich Dokumentation."|
s|>Installing Zyndo Demo<|>Die Zyndo-Demonstrationsanwendung wird jetzt installiert, bitte warten Sie einen Augenblick<|
s|Zyndo Demo is installed in \[INSTALL_DIR\]. Run zyndo-demo to greet it.|Die Zyndo-Demonstrationsanwendung wurde erfolgreich in [INSTALL_DIR] installiert. Starten Sie zyndo-demo in einem Terminal, um von ihr begrüßt zu werden.|
s|>&amp;Finish</Button>|>\&amp;Fertigstellen</Button>|
s|>English</Button>|>Deutsch (Deutschland)</Button>|
