import QtQuick
import QtQuick.Controls.Basic

// A password field for an API key. The field's own `text` is shadowed by an
// empty one: assistive technology reads an editable text's value from `text`,
// so a screen reader would read the key that the screen hides. The key goes
// in through `secret` and comes out through secretEdited.
TextField {
    id: field

    property string secret
    property string title
    signal secretEdited(string secret)

    readonly property string text: ""
    property bool syncing: false

    function showSecret() {
        if (getText(0, length) === secret)
            return
        syncing = true
        clear()
        insert(0, secret)
        syncing = false
    }

    echoMode: TextInput.Password
    placeholderText: title
    Accessible.name: title
    Accessible.description: title
    Accessible.passwordEdit: true

    onSecretChanged: showSecret()
    Component.onCompleted: showSecret()
    onTextEdited: {
        if (!syncing)
            secretEdited(getText(0, length))
    }
}
