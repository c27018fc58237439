#pragma once

#include <QFrame>
#include <QString>

class QLabel;

// A floating card that announces a new version with a download button.
class UpdateBanner : public QFrame
{
    Q_OBJECT
public:
    explicit UpdateBanner(QWidget* parent = nullptr);
    ~UpdateBanner() override;

    void showUpdate(const QString& version, const QString& downloadUrl);
    void applyTheme(bool dark);

private:
    void onDownload();

    QLabel* m_message;
    QString m_downloadUrl;
};
