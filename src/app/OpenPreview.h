// The open dialog's preview pane: a thumbnail and the pixel size of the file
// the user has selected. The file is read and decoded on a worker thread, at
// the smallest scale the thumbnail needs, so moving through a folder of large
// photos never holds up the dialog.
#pragma once

#include <QImage>
#include <QSize>
#include <QString>

#include <atomic>

class QFileDialog;

// What the preview shows for one file: a thumbnail no larger than the box and
// the picture's pixel size. Empty for a file that cannot be read, is not a
// JPEG or is beyond the decoder's limits; the size alone for a file too
// large to read for a preview.
struct TPicturePreview {
    QImage Thumbnail;
    QSize PictureSize;
    [[nodiscard]] bool IsEmpty() const { return PictureSize.isEmpty(); }
};
// Safe on any thread. When `cancel` is given and becomes true, the work
// stops soon and the result is empty.
[[nodiscard]] TPicturePreview MakePicturePreview(const QString& path, QSize box,
                                                 const std::atomic<bool>* cancel = nullptr);

// Adds the preview pane (objectName "pnlPreview", holding "imgPreview" and
// "lblPreviewSize") beside the dialog's own widgets; it follows the
// dialog's current file. The pane's decoding runs on a newest-job runner
// (NewestJob.h) whose pool of one thread, "previewPool", is the pane's.
void AddPicturePreview(QFileDialog* dialog);
