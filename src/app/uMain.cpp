#include "uMain.h"

#include "AppError.h"
#include "ApplicationTitle.h"
#include "ClipBrdUtil.h"
#include "ClipboardImage.h"
#include "ClipboardReader.h"
#include "ErrorGuard.h"
#include "FileIO.h"
#include "FileSaveAs.h"
#include "JpegCodec.h"
#include "MessageBoxes.h"
#include "OpenPreview.h"
#include "QualityReadout.h"
#include "SaveNames.h"
#include "SavedPreview.h"
#include "StatusPanels.h"
#include "TaviImgLib.h"
#include "UiFont.h"
#include "ViewNavigation.h"
#include "uSettings.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPainter>
#include <QResizeEvent>
#include <QScopeGuard>
#include <QScrollArea>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>

#include <algorithm>
#include <array>
#include <utility>

// Resources of a static library are registered by hand.
static void InitAppResources() {
    Q_INIT_RESOURCE(icons);
}

namespace {

// The panel under the paint box: borderless, and the paint box always fills
// it, so paint-box pixels are panel pixels.
class TPanel : public QWidget {
public:
    explicit TPanel(QWidget* parent) : QWidget(parent) {}

protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        for (QObject* child : children())
            if (auto* w = qobject_cast<QWidget*>(child))
                w->setGeometry(rect());
    }
};

// Names an action and gives it its caption and, where given, its tool tip,
// shortcut and icon (one of the drawings in icons.qrc).
void Describe(QAction* action, const char* name, const QString& caption,
              const QString& tip = QString(), const QKeySequence& shortcut = QKeySequence(),
              const char* icon = nullptr) {
    action->setObjectName(QLatin1String(name));
    action->setText(caption);
    if (!tip.isEmpty())
        action->setToolTip(tip);
    action->setShortcut(shortcut);
    if (icon != nullptr)
        action->setIcon(QIcon(QStringLiteral(":/icons/%1.svg").arg(QLatin1String(icon))));
}

// Text for a window title that shows as it is: Qt takes "[*]" in a title
// for the modified-state mark, and a doubled one for the text itself.
QString LiteralInTitle(const QString& text) {
    QString escaped = text;
    escaped.replace(QLatin1String("[*]"), QLatin1String("[*][*]"));
    return escaped;
}

// The caption of a picture from a file: the title and the file's name.
QString FileCaption(const QString& fileName) {
    return ApplicationTitle() + QStringLiteral(" - [") +
           LiteralInTitle(QFileInfo(fileName).fileName()) + QStringLiteral("]");
}

QString SettingsQuestion() {
    return QStringLiteral("画像のサイズよりも選択範囲が大きくなりますので処理できません。\r\r"
                          "［はい］をクリックすると、設定画面に戻ります。\r"
                          "［いいえ］をクリックすると、現在読み込み中の画像をクリアします。");
}

} // namespace

TfMain::TfMain(QWidget* parent) : QMainWindow(parent) {
    InitAppResources();
    CreateComponents();
    FormCreate(this);
}

// The paint box frees the frame and its handles; the settings dialog and the
// clipboard watcher are children of the window.
TfMain::~TfMain() = default;

void TfMain::CreateComponents() {
    setObjectName(QStringLiteral("fMain"));
    setWindowTitle(ApplicationTitle());
    setWindowIcon(QIcon(QStringLiteral(":/icons/zorvane.svg")));
    setFont(JapaneseUiFont(12));
    // Files and pictures can be dropped anywhere on the window; none of its
    // parts takes drops itself.
    setAcceptDrops(true);

    CreateActions();
    CreateMenuAndToolBar();

    scrScroll = new QScrollArea(this);
    scrScroll->setObjectName(QStringLiteral("scrScroll"));
    scrScroll->setWidgetResizable(false);
    scrScroll->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    pnlPanel = new TPanel(nullptr);
    pnlPanel->setObjectName(QStringLiteral("pnlPanel"));
    pntPaint = new TExPaintBox(pnlPanel);
    pntPaint->setObjectName(QStringLiteral("pntPaint"));
    pnlPanel->resize(321, 273);
    pntPaint->setGeometry(pnlPanel->rect());
    scrScroll->setWidget(pnlPanel);
    setCentralWidget(scrScroll);

    auto* statusBar = new TStatusBar(this);
    stsStatus = statusBar;
    stsStatus->setObjectName(QStringLiteral("stsStatus"));
    stsStatus->setFixedHeight(19);
    const QString texts[4] = {QStringLiteral("画像:"), QStringLiteral("選択:"),
                              QStringLiteral("設定"), QStringLiteral("分割時ファイル名")};
    std::array<TStatusPanel*, 4> panels{};
    for (int i = 0; i < 4; ++i) {
        auto* panel = new TStatusPanel(texts[i], stsStatus);
        panel->setObjectName(QStringLiteral("stsPanel%1").arg(i));
        panels[std::size_t(i)] = panel;
        stsPanels[i] = panel;
    }
    statusBar->SetPanels(panels);
    setStatusBar(stsStatus);

    CreateOpenDialog();

    clpNotify = new TClipBrdNotify(this);
    clpNotify->setObjectName(QStringLiteral("clpNotify"));
    clpNotify->OnDrawClipBoard = [this](QObject* sender) { clpNotifyDrawClipBoard(sender); };
    FClipboard = new TClipboardReader(this);
    FClipboard->OnOffer = [this](QObject*, bool offers) { actEditPaste->setEnabled(offers); };
    FClipboard->OnPicture = [this](QObject*, const TClipboardPicture& result) {
        PasteReceived(result);
    };

    // The client area below the menu bar is 526 x 565 at 96 dpi.
    resize(526, 565 + mmuMain->sizeHint().height());
}

void TfMain::CreateActions() {
    actFileOpen = new QAction(this);
    Describe(actFileOpen, "actFileOpen", QStringLiteral("開く(&O)..."), QStringLiteral("開く"),
             QKeySequence(Qt::CTRL | Qt::Key_O), "open");
    connect(actFileOpen, &QAction::triggered, this, [this] { actFileOpenExecute(actFileOpen); });

    actFileSave = new TFileSaveAs(this);
    Describe(actFileSave, "actFileSave", QStringLiteral("保存(&S)..."),
             QStringLiteral("選択範囲を保存"), QKeySequence(Qt::CTRL | Qt::Key_S), "save");
    actFileSave->SetDialogTitle(SaveDialogTitle());
    actFileSave->OnAccept = [this](QObject* sender) { actFileSaveAccept(sender); };

    actFileSaveAsDivide = new TFileSaveAs(this);
    Describe(actFileSaveAsDivide, "actFileSaveAsDivide", QStringLiteral("４分割して保存(&D)..."),
             QStringLiteral("４分割して保存"), QKeySequence(Qt::CTRL | Qt::Key_D), "savedivide");
    actFileSaveAsDivide->SetDialogTitle(SaveAsDivideDialogTitle());
    actFileSaveAsDivide->OnAccept = [this](QObject* sender) { actFileSaveAsDivideAccept(sender); };

    actFileExit = new QAction(this);
    Describe(actFileExit, "actFileExit", QStringLiteral("終了(&X)"), QStringLiteral("終了"), {},
             "exit");
    connect(actFileExit, &QAction::triggered, this, &QWidget::close);

    actHelpAbout = new QAction(this);
    Describe(actHelpAbout, "actHelpAbout", QStringLiteral("バージョン情報(&A)..."),
             QStringLiteral("バージョン情報"), {}, "help");
    connect(actHelpAbout, &QAction::triggered, this, [this] { actHelpAboutExecute(actHelpAbout); });

    actEditPaste = new QAction(this);
    Describe(actEditPaste, "actEditPaste", QStringLiteral("貼り付け(&P)"),
             QStringLiteral("貼り付け"), QKeySequence(Qt::CTRL | Qt::Key_V), "paste");
    connect(actEditPaste, &QAction::triggered, this, [this] { actEditPasteExecute(actEditPaste); });

    actOptSettings = new QAction(this);
    Describe(actOptSettings, "actOptSettings", QStringLiteral("設定(&S)..."));
    connect(actOptSettings, &QAction::triggered, this,
            [this] { actOptSettingsExecute(actOptSettings); });

    // Until the start-up has reached the empty state there is nothing to save.
    actFileSave->setEnabled(false);
    actFileSaveAsDivide->setEnabled(false);
}

void TfMain::CreateMenuAndToolBar() {
    mmuMain = menuBar();
    mmuMain->setObjectName(QStringLiteral("mmuMain"));

    mnuFile = mmuMain->addMenu(QStringLiteral("ファイル(&F)"));
    mnuFile->setObjectName(QStringLiteral("mnuFile"));
    mnuFile->addAction(actFileOpen);
    mnuFile->addAction(actFileSave);
    mnuFile->addAction(actFileSaveAsDivide);
    mnuFile->addSeparator()->setObjectName(QStringLiteral("mnuMisc1"));
    mnuFile->addAction(actFileExit);

    mnuEdit = mmuMain->addMenu(QStringLiteral("編集(&E)"));
    mnuEdit->setObjectName(QStringLiteral("mnuEdit"));
    mnuEdit->addAction(actEditPaste);

    mnuOption = mmuMain->addMenu(QStringLiteral("オプション(&O)"));
    mnuOption->setObjectName(QStringLiteral("mnuOption"));
    mnuOption->addAction(actOptSettings);

    mnuHelp = mmuMain->addMenu(QStringLiteral("ヘルプ(&H)"));
    mnuHelp->setObjectName(QStringLiteral("mnuHelp"));
    mnuHelp->addAction(actHelpAbout);

    tbrToolBar = new QToolBar(this);
    tbrToolBar->setObjectName(QStringLiteral("tbrToolBar"));
    tbrToolBar->setIconSize(QSize(16, 16));
    tbrToolBar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    tbrToolBar->setMovable(false);
    tbrToolBar->setFloatable(false);
    // A fixed bar: no menu to hide it, from the bar or from the menu bar.
    tbrToolBar->setContextMenuPolicy(Qt::PreventContextMenu);
    mmuMain->setContextMenuPolicy(Qt::PreventContextMenu);
    // The bar's measures are fixed, whatever the style would choose.
    tbrToolBar->setFixedHeight(29);
    const auto button = [this](QAction* action, const char* name) {
        tbrToolBar->addAction(action);
        QWidget* w = tbrToolBar->widgetForAction(action);
        w->setObjectName(QLatin1String(name));
        w->setFixedWidth(23);
    };
    const auto separator = [this](const char* name) {
        QAction* sep = tbrToolBar->addSeparator();
        sep->setObjectName(QLatin1String(name));
        if (QWidget* w = tbrToolBar->widgetForAction(sep)) {
            w->setObjectName(QLatin1String(name));
            w->setFixedWidth(8);
        }
    };
    button(actFileOpen, "tbtOpen");
    button(actFileSave, "tbtSave");
    button(actFileSaveAsDivide, "tbtSaveAsDivide");
    separator("tbtMisc1");
    button(actEditPaste, "tbtPaste");
    separator("tbtMisc2");
    button(actHelpAbout, "tbtAbout");
    addToolBar(Qt::TopToolBarArea, tbrToolBar);
}

void TfMain::CreateOpenDialog() {
    dlgOpenPicture = new TFileDialog(this);
    dlgOpenPicture->setObjectName(QStringLiteral("dlgOpenPicture"));
    // Qt's own dialog: it holds the preview pane, and tests can drive it.
    dlgOpenPicture->setOption(QFileDialog::DontUseNativeDialog, true);
    dlgOpenPicture->setOption(QFileDialog::HideNameFilterDetails, true);
    dlgOpenPicture->setAcceptMode(QFileDialog::AcceptOpen);
    // Like the platform's plain open dialog, a typed name need not exist: the
    // open command itself reports a file it cannot open.
    dlgOpenPicture->setFileMode(QFileDialog::AnyFile);
    dlgOpenPicture->setNameFilters({QStringLiteral("JPEGファイル(*.jpg, *.jpeg) (*.jpg *.jpeg)"),
                                    QStringLiteral("すべてのファイル (*)")});
    dlgOpenPicture->selectNameFilter(dlgOpenPicture->nameFilters().constFirst());

    AddPicturePreview(dlgOpenPicture);
}

QString TfMain::StatusText(int index) const {
    return stsPanels[index]->text();
}

void TfMain::SetStatus(int index, const QString& text) {
    // The bar places its panels for the new text at once.
    static_cast<TStatusBar*>(stsStatus)->SetPanelText(index, text);
}

void TfMain::SetPanelSize(int width, int height) {
    // The panel lays the paint box over all of itself (TPanel), and the
    // scroll area follows the panel's size.
    pnlPanel->resize(width, height);
}

// ---------------------------------------------------------------------------
// Start-up

void TfMain::FormCreate(QObject* /*Sender*/) {
    Guard([this] {
        FRange = new TGRectRange(pntPaint);
        FRange->SetVisible(false);
        FRange->OnChange = [this](TGObject* sender) { RangeChange(sender); };
        FNavigator = new TViewNavigator(
            {this, scrScroll, pntPaint, FRange, [this] { return FLoaded; },
             [this](QSize size) { SetPanelSize(size.width(), size.height()); },
             [this](bool quarters) {
                 if (auto* preview = findChild<TSavedPreview*>())
                     preview->Toggle(quarters ? TPreviewMode::Quarters : TPreviewMode::Frame);
             }});
        FReadout = new TQualityReadout(scrScroll->viewport(), pntPaint, FRange,
                                       [this] { return qint64(FMaxFileSize); });
        new TSavedPreview(FReadout, pntPaint, FRange);
        FReadout->SetCoding([this] { return Coding(); });
        ApplySettingsStartUp();
        ClearImage();
        clpNotifyDrawClipBoard(this);
    });
}

void TfMain::ApplySettingsStartUp() {
    FSettings = new TFSettings(this);
    FSettings->LoadSettei();
    ApplySettings();
}

// ---------------------------------------------------------------------------
// The two states

void TfMain::ClearImage() {
    actFileSave->setEnabled(false);
    actFileSaveAsDivide->setEnabled(false);
    setWindowTitle(ApplicationTitle());
    FLoaded = false;
    SetStatus(0, QStringLiteral("画像:"));
    SetStatus(1, QStringLiteral("選択:"));
    // Every picture starts at 1:1; its panel is sized after this.
    if (FNavigator != nullptr)
        FNavigator->Reset();
    pntPaint->MutableBitmap() = QImage();
    pntPaint->Invalidate();
    FRange->SetVisible(false);
    if (FReadout != nullptr)
        FReadout->Clear();
}

void TfMain::ImageLoaded() {
    const QImage& bitmap = pntPaint->Bitmap();
    actFileSaveAsDivide->setEnabled(FrameDivides(FRange->GetBoundsRect()));
    actFileSave->setEnabled(true);
    FLoaded = true;
    FRange->SetVisible(true);
    FRange->SetArea(TRect{0, 0, bitmap.width(), bitmap.height()});
    // A frame left where an earlier, larger picture allowed comes inside this
    // one at once, so what the status bar shows and a save takes lie on it.
    FRange->SetBounds(FRange->Left(), FRange->Top(), FRange->Width(), FRange->Height());
    FRange->SetResizable(false);
    pntPaint->Invalidate();
    SetStatus(0, QStringLiteral("画像:%1 x %2").arg(bitmap.width()).arg(bitmap.height()));
    RangeChange(FRange);
    // The frame, wherever it was left, is what the user looks for first.
    FNavigator->CentreFrame();
    FReadout->Start();
}

void TfMain::RangeChange(TGObject* Sender) {
    const TGObject* frame = Sender != nullptr ? Sender : FRange;
    if (FReadout != nullptr)
        FReadout->FrameMoved();
    if (!frame->Visible()) {
        SetStatus(1, QStringLiteral("選択:"));
        return;
    }
    const TRect bounds = frame->GetBoundsRect();
    SetStatus(1, QStringLiteral("選択:(%1,%2)-(%3,%4)")
                     .arg(bounds.Left)
                     .arg(bounds.Top)
                     .arg(qint64(bounds.Right) - 1)
                     .arg(qint64(bounds.Bottom) - 1));
}

bool TfMain::CheckImageSize() {
    const QImage& bitmap = pntPaint->Bitmap();
    if (bitmap.width() >= FRange->Width() && bitmap.height() >= FRange->Height())
        return true;
    ShowError(QStringLiteral(
                  "画像のサイズが小さすぎます。\r%1 x %2 ピクセル以上の画像を指定してください。")
                  .arg(FRange->Width())
                  .arg(FRange->Height()));
    return false;
}

void TfMain::clpNotifyDrawClipBoard(QObject* /*Sender*/) {
    // The answer may come later: under X11 another program is asked.
    Guard([this] { FClipboard->CheckOffer(); });
}

// ---------------------------------------------------------------------------
// Commands

void TfMain::actHelpAboutExecute(QObject* /*Sender*/) {
    Guard([this] {
        ShowPlainMessage(this, QStringLiteral("バージョン情報"),
                         QStringLiteral("Zorvane for J-SH010 Ver " ZORVANE_VERSION "\r\r"
                                        "JPEG の読み書きには Independent JPEG Group の"
                                        " libjpeg (libjpeg-turbo) を使用しています"));
    });
}

void TfMain::actFileOpenExecute(QObject* /*Sender*/) {
    Guard([this] {
        const QString fileName = ExecFileDialog(dlgOpenPicture);
        if (!fileName.isEmpty())
            OpenPicture(fileName);
    });
}

void TfMain::OpenPicture(const QString& fileName) {
    // The newer command wins over a paste still on its way.
    FClipboard->CancelRead();
    ClearImage();
    {
        // The file's bytes live only for the decoding; whatever happens, the
        // view shows what the bitmap holds afterwards.
        const auto repaint = qScopeGuard([this] { pntPaint->Invalidate(); });

        const QByteArray data = ReadWholeFile(fileName);
        const JpegHeader header = JpegReadHeader(data);
        SetPanelSize(header.Width, header.Height);

        // ClearImage() has already let the previous picture go, so the two
        // never take memory together.
        QImage& bitmap = pntPaint->MutableBitmap();
        bitmap = NewWhitePicture(header.Width, header.Height);
        JpegDecodeInto(data, bitmap);
    }
    if (!CheckImageSize()) {
        ClearImage();
        return;
    }
    setWindowTitle(FileCaption(fileName));
    ImageLoaded();
}

void TfMain::actEditPasteExecute(QObject* /*Sender*/) {
    Guard([this] { PastePicture(); });
}

void TfMain::PastePicture() {
    // Ctrl+V again while the same clipboard's picture is on its way changes
    // nothing; after a clipboard change the newer content is read instead.
    if (FClipboard->ReadingCurrent())
        return;
    ClearImage();
    // Held to the same pixel bound as opened files: the view and every save
    // hold further copies of it. The window stays empty and answering until
    // the picture or the reason there is none arrives (PasteReceived).
    FClipboard->ReadPicture();
}

void TfMain::PasteReceived(const TClipboardPicture& result) {
    Guard([&] {
        if (result.Error)
            std::rethrow_exception(result.Error);
        PastePicture(result.Picture);
    });
}

// Paste once it has the picture, in the empty state; a dropped picture comes
// the same way, and a dropped picture file is named in the caption.
void TfMain::PastePicture(const QImage& image, const QString& fileName) {
    FClipboard->CancelRead();
    QImage picture = OpaqueRgb32(image);
    if (picture.isNull())
        throw AppError(PictureAllocationMessage(image.width(), image.height()));
    pntPaint->MutableBitmap() = std::move(picture);
    pntPaint->Invalidate();
    SetPanelSize(pntPaint->Bitmap().width(), pntPaint->Bitmap().height());
    if (!CheckImageSize()) {
        ClearImage();
        return;
    }
    setWindowTitle(fileName.isEmpty()
                       ? ApplicationTitle() + QStringLiteral(" - [クリップボードより貼り付け]")
                       : FileCaption(fileName));
    ImageLoaded();
}

void TfMain::actOptSettingsExecute(QObject* /*Sender*/) {
    Guard([this] {
        if (FSettings == nullptr) // the start-up failed before the dialog existed
            return;
        // A refused choice sends the user back into the dialog; only the run
        // that ends without a conflict applies anything.
        for (;;) {
            if (FSettings->exec() != QDialog::Accepted)
                return;
            const QImage& bitmap = pntPaint->Bitmap();
            if (FLoaded && (bitmap.width() < FSettings->TeigiWidth ||
                            bitmap.height() < FSettings->TeigiHeight)) {
                if (AskYesNo(SettingsQuestion()))
                    continue;
                ClearImage();
            }
            break;
        }
        FSettings->SaveSettei();
        ApplySettings();
    });
}

void TfMain::ApplySettings() {
    FRange->SetWidth(FSettings->TeigiWidth);
    FRange->SetHeight(FSettings->TeigiHeight);
    FMaxFileSize = FSettings->TeigiMaxFileSize;
    FDivideFNames = FSettings->DivideFNames;
    FOptimizeCoding = FSettings->OptimizeCoding;
    SetStatus(2, FSettings->TeigiName);
    SetStatus(3, FSettings->DivideFNamesLabel);
    actFileSaveAsDivide->setEnabled(FLoaded && FrameDivides(FRange->GetBoundsRect()));
    FReadout->Restart();
}
