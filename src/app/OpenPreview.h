// The open dialog's preview pane: a thumbnail and the pixel size of the file
// the user has selected, read with limits that keep a folder of large photos
// quick to move through.
#pragma once

#include <QImage>
#include <QSize>
#include <QString>

class QFileDialog;

// What the preview shows for one file: a thumbnail no larger than the box and
// the picture's pixel size. Empty for a file that cannot be read, is not a
// JPEG or is beyond the decoder's limits.
struct TPicturePreview {
    QImage Thumbnail;
    QSize PictureSize;
    [[nodiscard]] bool IsEmpty() const { return PictureSize.isEmpty(); }
};
[[nodiscard]] TPicturePreview MakePicturePreview(const QString& path, QSize box);

// Adds the preview pane (objectName "pnlPreview", holding "imgPreview" and
// "lblPreviewSize") beside the dialog's own widgets; it follows the
// dialog's current file.
void AddPicturePreview(QFileDialog* dialog);
