#!/usr/bin/python3
# A file manager's drag, as Qt makes it (Dolphin, PCManFM-Qt): a small
# window at X Y that, when pressed, drags the URIs it was given as
# text/uri-list, among other types, so that the target reads the source's
# type list. Prints "ready" once shown, then "dropped" or "refused", and
# stays, as a file manager does, to answer the target's request for the
# data, until it is ended.
import sys

from PyQt6.QtCore import QMimeData, Qt, QTimer
from PyQt6.QtGui import QDrag
from PyQt6.QtWidgets import QApplication, QWidget


class Source(QWidget):
    def __init__(self, uris):
        super().__init__()
        self.uris = uris
        self.announced = False

    def paintEvent(self, event):
        if not self.announced:
            self.announced = True
            QTimer.singleShot(0, lambda: print("ready", flush=True))

    def mousePressEvent(self, event):
        mime = QMimeData()
        mime.setData("text/uri-list", ("".join(u + "\r\n" for u in self.uris)).encode())
        mime.setText("\n".join(self.uris))
        mime.setHtml("<p>files</p>")
        drag = QDrag(self)
        drag.setMimeData(mime)
        action = drag.exec(Qt.DropAction.CopyAction)
        print("refused" if action == Qt.DropAction.IgnoreAction else "dropped", flush=True)


app = QApplication(sys.argv[:1])
source = Source(sys.argv[3:])
source.setGeometry(int(sys.argv[1]), int(sys.argv[2]), 80, 80)
source.show()
sys.exit(app.exec())
