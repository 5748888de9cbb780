import QtQuick
import Varmel.Screens
import Varmel.Shell

// The inspector sheet as the window places it.
TorrentInspectorSheet {
    inspection: AppState.inspection

    onOpenedExternally: link => DesktopHandoff.openExternallyUrl(link)
}
