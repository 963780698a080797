// The main window: menu, tool bar, scrolling picture view, status bar and the
// commands that bring a picture in, save it and apply the settings.
#pragma once

#include "JpegCodec.h"
#include "TRect.h"

#include <QMainWindow>
#include <QString>
#include <QtGlobal>

class QAction;
class QDragEnterEvent;
class QDragMoveEvent;
class QDropEvent;
class QFileDialog;
class QImage;
class QLabel;
class QMenu;
class QMenuBar;
class QObject;
class QScrollArea;
class QStatusBar;
class QToolBar;
class QWidget;

class TClipBrdNotify;
class TClipboardReader;
struct TClipboardPicture;
class TExPaintBox;
class TFSettings;
class TFileSaveAs;
class TGObject;
class TGRectRange;
class TViewNavigator;
class TQualityReadout;

class TfMain : public QMainWindow {
    Q_OBJECT

public:
    explicit TfMain(QWidget* parent = nullptr);
    ~TfMain() override;

    // Text of status panel `index` (0..3).
    [[nodiscard]] QString StatusText(int index) const;

    // The state the settings and the pictures brought in leave. The parts of
    // the window are found by their object names.
    [[nodiscard]] bool Loaded() const { return FLoaded; }
    [[nodiscard]] qint32 MaxFileSize() const { return FMaxFileSize; }
    [[nodiscard]] qint32 DivideFileNames() const { return FDivideFNames; }
    // The Huffman tables of every saved file, as the settings choose them.
    [[nodiscard]] TJpegCoding Coding() const {
        return FOptimizeCoding ? TJpegCoding::OptimizedTables : TJpegCoding::StandardTables;
    }

    // Paste as the command runs it, also while the action is disabled: the
    // clipboard may have changed after the command was chosen.
    void actEditPasteExecute(QObject* Sender);

protected:
    // Files and pictures dropped on the window (uMainDrop.cpp).
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    // The window's components, each under its member's object name.
    QMenuBar* mmuMain = nullptr;
    QMenu* mnuFile = nullptr;
    QMenu* mnuEdit = nullptr;
    QMenu* mnuOption = nullptr;
    QMenu* mnuHelp = nullptr;
    QToolBar* tbrToolBar = nullptr;
    QScrollArea* scrScroll = nullptr;
    QWidget* pnlPanel = nullptr;
    TExPaintBox* pntPaint = nullptr;
    QStatusBar* stsStatus = nullptr;
    QLabel* stsPanels[4] = {nullptr, nullptr, nullptr, nullptr};
    QFileDialog* dlgOpenPicture = nullptr;
    TClipBrdNotify* clpNotify = nullptr;
    TClipboardReader* FClipboard = nullptr; // Paste's state and picture, off the GUI thread
    TFSettings* FSettings = nullptr;
    TQualityReadout* FReadout = nullptr; // over the view: what Save would write

    QAction* actFileOpen = nullptr;
    TFileSaveAs* actFileSave = nullptr;
    TFileSaveAs* actFileSaveAsDivide = nullptr;
    QAction* actFileExit = nullptr;
    QAction* actHelpAbout = nullptr;
    QAction* actEditPaste = nullptr;
    QAction* actOptSettings = nullptr;

    // The window's state.
    qint32 FMaxFileSize = 0;  // byte cap of every saved JPEG file
    bool FLoaded = false;     // true exactly in the loaded state
    qint32 FDivideFNames = 0; // split file-name mode 0, 1 or 2
    bool FOptimizeCoding = false; // optimized Huffman tables for every save
    TGRectRange* FRange = nullptr;
    TViewNavigator* FNavigator = nullptr; // zoom, the view following the frame, arrow keys

    // Operations of the window.
    void ClearImage();
    void ImageLoaded();
    void RangeChange(TGObject* Sender);
    [[nodiscard]] bool CheckImageSize();

    // Saving (uMainSave.cpp).
    void SaveJpeg(const QString& FileName, const TRect& Rect);
    void actFileSaveAccept(QObject* Sender);
    void actFileSaveAsDivideAccept(QObject* Sender);

    // Command handlers; each runs its body through the error guard.
    void actFileOpenExecute(QObject* Sender);
    void actHelpAboutExecute(QObject* Sender);
    void actOptSettingsExecute(QObject* Sender);
    void clpNotifyDrawClipBoard(QObject* Sender);

    void CreateComponents();
    void CreateActions();
    void CreateMenuAndToolBar();
    void CreateOpenDialog();
    void FormCreate(QObject* Sender);
    void ApplySettingsStartUp();
    void ApplySettings();
    void OpenPicture(const QString& fileName);
    void PastePicture();
    void PasteReceived(const TClipboardPicture& result);
    // `fileName`: the file a dropped picture came from, else the clipboard.
    void PastePicture(const QImage& image, const QString& fileName = QString());
    void SetStatus(int index, const QString& text);
    void SetPanelSize(int width, int height);
    // The steps that run once a drop has ended (uMainDrop.cpp).
    void DropFile(const QString& fileName);
    void DropPicture(QImage image, QByteArray bytes);
};
